/*
 * Copies folder trees between the local disk and a transport, with one recursive walk per
 * direction. Each walk hands a step lambda to for_each_upload_step or for_each_download_step; the
 * lambda recurses into folders, copies the files the overwrite mode wants and adds their bytes to
 * a total that reaches the parent through add_moved. One WalkSkips runs through the whole
 * recursion and collects the failures that leave the rest copyable. The tree functions turn it
 * into an error at the end, while the noting ones leave it to the caller.
 */
#include "ops/walkers.h"

#include "ops/local_fs.h"
#include "ops/tree_copy.h"

namespace wendrel {

// For OnlyNewer a size difference is enough by itself: a local file of 10 bytes replaces a remote
// one of 12 even when the remote is newer. With equal sizes the local time must be ahead by more
// than the tolerance. The null test has to come first, because the later ones dereference remote.
bool upload_wanted(OverwriteMode mode, const LocalEntry& local, const FileEntry* remote) {
  switch (mode) {
    case OverwriteMode::Overwrite: return true;
    case OverwriteMode::SkipExisting: return remote == nullptr;
    case OverwriteMode::OnlyNewer:
      return remote == nullptr || remote->size != local.size || newer_beyond_tolerance(local.mtime, remote->mtime);
  }
  // Reached only when mode holds a value that no case names; the file is then copied.
  return true;
}

// The mirror of upload_wanted: a local path without a stat counts as missing, and a missing file
// is downloaded in all three modes.
bool download_wanted(OverwriteMode mode, const FileEntry& remote, const LocalStatResult& local) {
  const bool missing = !local.stat.has_value();
  switch (mode) {
    case OverwriteMode::Overwrite: return true;
    case OverwriteMode::SkipExisting: return missing;
    case OverwriteMode::OnlyNewer:
      return missing || remote.size != local.stat->size || newer_beyond_tolerance(remote.mtime, local.stat->mtime);
  }
  return true;
}

namespace {

// Adds what a sub-walk moved to the walk's total; its error (one that ends
// the walk: the sub-walk noted every other) stops the walk.
Status add_moved(Result<std::uint64_t> moved, std::uint64_t& total) {
  if (!moved) return std::move(moved).error();
  total += *moved;
  return ok_status();
}

// Runs a whole walk; what it skipped or what failed on its own fails it
// after the walk is done.
template <class Walk>
Result<std::uint64_t> walk_reporting_skips(const Walk& walk) {
  WalkSkips skips;
  auto moved = walk(skips);
  if (!moved) return moved;
  // Asked only once the walk itself has succeeded, so an error that ended the walk wins over
  // anything noted. If something was noted, the caller gets that error instead of the byte total.
  WENDREL_TRY(skips.result());
  return moved;
}

Result<std::uint64_t> upload_walk(Transport& transport, const std::string& local_folder,
                                  const std::string& remote_folder, const MaskList& masks, OverwriteMode mode,
                                  const TreeCallback& callback, const TransferOptions& options, WalkSkips& skips,
                                  bool nested) {
  // The folder may exist already.
  (void)transport.mkdir(remote_folder);

  // Skip-existing and only-newer need to know what the folder holds; without
  // its listing they could only overwrite files the mode is meant to keep, so
  // a failing listing fails the walk (a sub-folder's: that folder is left).
  std::vector<FileEntry> listing;
  // Read once per folder, before its files are sent. In Overwrite mode the listing stays empty,
  // which works because upload_wanted then answers without looking at the remote entry.
  if (mode != OverwriteMode::Overwrite) {
    auto listed = transport.list(remote_folder);
    if (!listed) {
      if (!nested) return std::move(listed).error();
      // An error comes back from fail only when the whole walk must end; otherwise this folder
      // counts 0 bytes and the parent goes on with its next entry.
      WENDREL_TRY(skips.fail(remote_folder, listed.error()));
      return std::uint64_t{0};
    }
    listing = std::move(listed).value();
  }

  std::uint64_t total = 0;
  WENDREL_TRY(for_each_upload_step(
      local_folder, remote_folder, masks,
      [&](const UploadStep& step) -> Status {
        const LocalEntry& entry = step.entry;
        // A sub-folder is walked to its end before the next entry, with nested set, so a listing
        // that fails down there is noted instead of returned.
        if (entry.is_folder)
          return add_moved(
              upload_walk(transport, step.local_path, step.remote_child, masks, mode, callback, options, skips, true),
              total);
        if (!upload_wanted(mode, entry, find_remote_file(listing, entry.name))) return ok_status();
        auto sent =
            upload_one(transport, step.local_path, step.remote_child, entry.size, callback, entry.mtime, options);
        if (!sent) return skips.fail(step.local_path, sent.error());
        total += *sent;
        return ok_status();
      },
      skips, &callback, transport.features(), nested));
  return total;
}

Result<std::uint64_t> download_walk(Transport& transport, const std::string& remote_folder,
                                    const std::string& local_folder, const MaskList& masks, OverwriteMode mode,
                                    const TreeCallback& callback, WalkSkips& skips, bool nested,
                                    std::size_t depth = 0) {
  // The top folder is level 0, so one at exactly kMaxWalkDepth is still copied and the level below
  // it is refused. The test stands before the folder is created, so a refused folder is not made
  // locally. The error bypasses skips and therefore ends the whole walk.
  if (depth > kMaxWalkDepth) return too_deep(remote_folder);
  // Made before the remote folder is listed, so an empty remote folder also gets its local
  // counterpart.
  if (Status made = create_local_folders(local_folder); !made) {
    if (!nested) return std::move(made).error();
    WENDREL_TRY(skips.fail(local_folder, made.error()));
    return std::uint64_t{0};
  }
  std::uint64_t total = 0;
  WENDREL_TRY(for_each_download_step(
      transport, remote_folder, local_folder, masks,
      [&](const DownloadStep& step) -> Status {
        const FileEntry& entry = step.entry;
        if (entry.is_dir)
          return add_moved(download_walk(transport, step.remote_child, step.local_path, masks, mode, callback, skips,
                                         true, depth + 1),
                           total);
        // The local path is looked up file by file just before its copy, unlike the upload side,
        // which compares with one listing taken beforehand.
        if (!download_wanted(mode, entry, stat_local(step.local_path))) return ok_status();
        auto got = download_one(transport, step.remote_child, step.local_path, entry.size, callback, entry.mtime);
        if (!got) return skips.fail(step.remote_child, got.error());
        total += *got;
        return ok_status();
      },
      skips, &callback, nested));
  return total;
}

}  // namespace

Result<std::uint64_t> upload_tree(Transport& transport, const std::string& local_folder,
                                  const std::string& remote_folder, const MaskList& masks, OverwriteMode mode,
                                  const TreeCallback& callback, const TransferOptions& options) {
  return walk_reporting_skips([&](WalkSkips& skips) {
    return upload_walk(transport, local_folder, remote_folder, masks, mode, callback, options, skips, false);
  });
}

Result<std::uint64_t> download_tree(Transport& transport, const std::string& remote_folder,
                                    const std::string& local_folder, const MaskList& masks, OverwriteMode mode,
                                    const TreeCallback& callback) {
  return walk_reporting_skips([&](WalkSkips& skips) {
    return download_walk(transport, remote_folder, local_folder, masks, mode, callback, skips, false);
  });
}

// Success here can still mean that entries were passed over, since skips.result() is not
// consulted; the caller has to do that when its job is done.
Result<std::uint64_t> upload_tree_noting(Transport& transport, const std::string& local_folder,
                                         const std::string& remote_folder, const MaskList& masks, OverwriteMode mode,
                                         const TreeCallback& callback, const TransferOptions& options, WalkSkips& skips,
                                         bool nested) {
  return upload_walk(transport, local_folder, remote_folder, masks, mode, callback, options, skips, nested);
}

// The level count starts at 0 again for this call, so the depth limit is measured from
// remote_folder, even when nested is set.
Result<std::uint64_t> download_tree_noting(Transport& transport, const std::string& remote_folder,
                                           const std::string& local_folder, const MaskList& masks, OverwriteMode mode,
                                           const TreeCallback& callback, WalkSkips& skips, bool nested) {
  return download_walk(transport, remote_folder, local_folder, masks, mode, callback, skips, nested);
}

}  // namespace wendrel
