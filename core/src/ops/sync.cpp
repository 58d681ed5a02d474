/*
 * Copies a folder tree one way between the local side and a server, or lists what such a copy
 * would do. Both walks visit one folder at a time, recurse into subfolders, and ask copy_reason
 * about each file, so the preview and the run decide by the same rule. Failures that need not stop
 * the walk are gathered in one WalkSkips shared by all depths, and its result is answered at the
 * end. Removing extra entries is a separate pass, mirror_deletes, which plans everything before it
 * deletes.
 */
#include "ops/sync.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "ops/local_fs.h"
#include "ops/mirror.h"
#include "ops/paths.h"
#include "ops/tree_copy.h"
#include "ops/tree_remove.h"

namespace wendrel {

const char* sync_reason_text(SyncReason reason) {
  switch (reason) {
    case SyncReason::Missing: return "missing";
    case SyncReason::SizeDiffers: return "size differs";
    case SyncReason::Newer: return "newer";
  }
  // Reached only by a value outside the enumerators.
  return "missing";
}

namespace {

// The common form of a local or remote file, so that copy_reason serves both directions.
struct FileFacts {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
};

// The copy decision for one source file against its destination (nothing
// when the destination does not exist); nothing back means "leave it".
std::optional<SyncReason> copy_reason(const FileFacts& source, const std::optional<FileFacts>& dest) {
  if (!dest) return SyncReason::Missing;
  // Size is tested before time, so a source of 10 bytes replaces a destination of 12 even when the
  // destination is newer. With equal sizes only a newer source is copied.
  if (source.size != dest->size) return SyncReason::SizeDiffers;
  if (newer_beyond_tolerance(source.mtime, dest->mtime)) return SyncReason::Newer;
  return std::nullopt;
}

// Any failed look at the path counts as no destination, so the file is then copied as missing.
std::optional<FileFacts> local_dest(const std::string& path) {
  const LocalStatResult st = stat_local(path);
  if (!st.stat) return std::nullopt;
  return FileFacts{st.stat->size, st.stat->mtime};
}

std::optional<FileFacts> remote_dest(const std::vector<FileEntry>& listing, const std::string& name) {
  const FileEntry* e = find_remote_file(listing, name);
  if (e == nullptr) return std::nullopt;
  return FileFacts{e->size, e->mtime};
}

// Copies one remote folder into a local one and calls itself for each subfolder. The counters and
// skips are the same objects at every depth, so they add up over the whole tree.
Status sync_download(Transport& transport, const std::string& local, const std::string& remote, const MaskList& masks,
                     const TreeCallback& callback, SyncCounters& counters, WalkSkips& skips, std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return too_deep(remote);
  // The folder has to exist before files are received into it. Without the top folder the pass
  // fails at once; a subfolder that can't be made is noted in skips under its own path.
  if (Status made = create_local_folders(local); !made) return depth > 0 ? skips.fail(local, made.error()) : made;
  return for_each_download_step(
      transport, remote, local, masks,
      [&](const DownloadStep& step) -> Status {
        const FileEntry& entry = step.entry;
        if (entry.is_dir)
          return sync_download(transport, step.local_path, step.remote_child, masks, callback, counters, skips,
                               depth + 1);
        // No reason means the destination is good enough. Only files are counted here, as folders
        // have returned above.
        if (!copy_reason({entry.size, entry.mtime}, local_dest(step.local_path))) {
          ++counters.skipped;
          return ok_status();
        }
        // A file that fails is named when the pass ends; the rest goes on.
        auto received = download_one(transport, step.remote_child, step.local_path, entry.size, callback);
        if (!received) return skips.fail(step.remote_child, received.error());
        // Adds what download_one reports, not the size the listing gave.
        counters.bytes += *received;
        ++counters.copied;
        return ok_status();
      },
      skips, &callback, depth > 0);
}

// The upload counterpart of sync_download. It needs the remote listing besides the local walk,
// since that is where the destination's sizes and times come from.
Status sync_upload(Transport& transport, const std::string& local, const std::string& remote, const MaskList& masks,
                   const TreeCallback& callback, SyncCounters& counters, WalkSkips& skips,
                   const TransferOptions& options, std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return too_deep(remote);
  (void)transport.mkdir(remote);
  // The answer of mkdir is dropped because the folder may already exist; whether it can be listed
  // decides. One listing taken before any upload serves every file of this folder, so no request
  // per file is needed for the comparison.
  auto listed = transport.list(remote);
  if (!listed) return depth > 0 ? skips.fail(remote, listed.error()) : std::move(listed).error();
  return for_each_upload_step(
      local, remote, masks,
      [&](const UploadStep& step) -> Status {
        const LocalEntry& entry = step.entry;
        if (entry.is_folder)
          return sync_upload(transport, step.local_path, step.remote_child, masks, callback, counters, skips, options,
                             depth + 1);
        if (!copy_reason({entry.size, entry.mtime}, remote_dest(*listed, entry.name))) {
          ++counters.skipped;
          return ok_status();
        }
        auto sent =
            upload_one(transport, step.local_path, step.remote_child, entry.size, callback, std::nullopt, options);
        // The failure is named by the source path, as in the download, where that is the remote
        // one.
        if (!sent) return skips.fail(step.local_path, sent.error());
        counters.bytes += *sent;
        ++counters.copied;
        return ok_status();
      },
      skips, &callback, transport.features(), depth > 0);
}

// Walks as sync_download does but only adds to the plan: no folder is made, no file is received,
// and no progress callback is passed on.
Status plan_download(Transport& transport, const std::string& local, const std::string& remote, const MaskList& masks,
                     const std::string& rel, SyncPlan& plan, WalkSkips& skips, std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return too_deep(remote);
  return for_each_download_step(
      transport, remote, local, masks,
      [&](const DownloadStep& step) -> Status {
        const FileEntry& entry = step.entry;
        const std::string child_rel = join_rel(rel, entry.name);
        if (entry.is_dir) {
          const LocalStatResult st = stat_local(step.local_path);
          // Something other than a folder at this path also counts as a folder to make. The entry
          // goes in before the recursion, so a parent stands before its subfolders in plan.dirs.
          if (!st.stat || !st.stat->is_folder) plan.dirs.push_back(child_rel);
          // Descends even when the local folder is absent, so its files are listed too: b.txt in a
          // missing folder "a" appears as "a/b.txt" with the reason Missing.
          return plan_download(transport, step.local_path, step.remote_child, masks, child_rel, plan, skips, depth + 1);
        }
        if (auto reason = copy_reason({entry.size, entry.mtime}, local_dest(step.local_path)))
          plan.items.push_back({child_rel, entry.size, *reason});
        return ok_status();
      },
      skips, nullptr, depth > 0);
}

// Unlike sync_upload, it goes on when the remote folder can't be listed, at the top as well as
// below.
Status plan_upload(Transport& transport, const std::string& local, const std::string& remote, const MaskList& masks,
                   const std::string& rel, SyncPlan& plan, WalkSkips& skips, std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return too_deep(remote);
  // The preview creates nothing, so a remote folder not there yet (or not
  // readable) is compared as empty.
  std::vector<FileEntry> listing;
  if (auto listed = transport.list(remote)) listing = std::move(listed).value();
  return for_each_upload_step(
      local, remote, masks,
      [&](const UploadStep& step) -> Status {
        const LocalEntry& entry = step.entry;
        const std::string child_rel = join_rel(rel, entry.name);
        if (entry.is_folder) {
          bool remote_has_folder = false;
          for (const FileEntry& r : listing) {
            // A remote file of the same name is not enough; the folder is then still listed as one
            // to make.
            if (r.is_dir && r.name == entry.name) {
              remote_has_folder = true;
              break;
            }
          }
          if (!remote_has_folder) plan.dirs.push_back(child_rel);
          return plan_upload(transport, step.local_path, step.remote_child, masks, child_rel, plan, skips, depth + 1);
        }
        if (auto reason = copy_reason({entry.size, entry.mtime}, remote_dest(listing, entry.name)))
          plan.items.push_back({child_rel, entry.size, *reason});
        return ok_status();
      },
      skips, nullptr, transport.features(), depth > 0);
}

}  // namespace

// An error that ends the walk is returned at once, in place of the collected skips. The counters
// keep what was copied up to then.
Status sync_tree(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                 SyncDirection direction, const MaskList& masks, const TreeCallback& callback, SyncCounters& counters,
                 const TransferOptions& options) {
  WalkSkips skips;
  if (direction == SyncDirection::Download)
    WENDREL_TRY(sync_download(transport, local_folder, remote_folder, masks, callback, counters, skips));
  else WENDREL_TRY(sync_upload(transport, local_folder, remote_folder, masks, callback, counters, skips, options));
  return skips.result();
}

Status mirror_deletes(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                      SyncDirection direction, const MaskList& masks, bool confirmed) {
  auto planned = plan_mirror_deletes(transport, local_folder, remote_folder, direction, masks, confirmed);
  // A refused or failed plan ends here, before the first deletion.
  if (!planned) return std::move(planned).error();
  // Goes through the entries in planned order; one that can't be removed doesn't hold up the
  // others and isn't reported.
  for (const MirrorDelete& entry : *planned) (void)apply_mirror_delete(transport, direction, entry);
  return ok_status();
}

// rel is put before every path in the plan, and "" gives paths relative to the two folders.
// Entries are added to what the plan already holds, and those found before a failure remain in it.
Status plan_sync(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                 SyncDirection direction, const MaskList& masks, const std::string& rel, SyncPlan& plan) {
  WalkSkips skips;
  if (direction == SyncDirection::Download)
    WENDREL_TRY(plan_download(transport, local_folder, remote_folder, masks, rel, plan, skips));
  else WENDREL_TRY(plan_upload(transport, local_folder, remote_folder, masks, rel, plan, skips));
  return skips.result();
}

}  // namespace wendrel
