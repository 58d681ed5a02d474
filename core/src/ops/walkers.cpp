#include "ops/walkers.h"

#include "ops/local_fs.h"
#include "ops/tree_copy.h"

namespace wendrel {

namespace {

bool upload_wanted(OverwriteMode mode, const LocalEntry& local, const FileEntry* remote) {
  switch (mode) {
    case OverwriteMode::Overwrite: return true;
    case OverwriteMode::SkipExisting: return remote == nullptr;
    case OverwriteMode::OnlyNewer:
      return remote == nullptr || remote->size != local.size || newer_beyond_tolerance(local.mtime, remote->mtime);
  }
  return true;
}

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

Result<std::uint64_t> upload_walk(Transport& transport, const std::string& local_folder,
                                  const std::string& remote_folder, const MaskList& masks, OverwriteMode mode,
                                  const TreeCallback& callback, WalkSkips& skips) {
  // The folder may exist already.
  (void)transport.mkdir(remote_folder);

  // Skip-existing and only-newer need to know what the folder holds; without
  // its listing they could only overwrite files the mode is meant to keep, so
  // a failing listing fails the walk.
  std::vector<FileEntry> listing;
  if (mode != OverwriteMode::Overwrite) {
    auto listed = transport.list(remote_folder);
    if (!listed) return std::move(listed).error();
    listing = std::move(listed).value();
  }

  std::uint64_t total = 0;
  WENDREL_TRY(for_each_upload_step(
      local_folder, remote_folder, masks,
      [&](const UploadStep& step) -> Status {
        const LocalEntry& entry = step.entry;
        if (entry.is_folder) {
          auto sub = upload_walk(transport, step.local_path, step.remote_child, masks, mode, callback, skips);
          if (!sub) return std::move(sub).error();
          total += *sub;
          return ok_status();
        }
        if (!upload_wanted(mode, entry, find_remote_file(listing, entry.name))) return ok_status();
        auto sent = upload_one(transport, step.local_path, step.remote_child, entry.size, callback);
        if (!sent) return std::move(sent).error();
        total += *sent;
        return ok_status();
      },
      skips, &callback));
  return total;
}

Result<std::uint64_t> download_walk(Transport& transport, const std::string& remote_folder,
                                    const std::string& local_folder, const MaskList& masks, OverwriteMode mode,
                                    const TreeCallback& callback, WalkSkips& skips) {
  WENDREL_TRY(create_local_folders(local_folder));
  std::uint64_t total = 0;
  WENDREL_TRY(for_each_download_step(
      transport, remote_folder, local_folder, masks,
      [&](const DownloadStep& step) -> Status {
        const FileEntry& entry = step.entry;
        if (entry.is_dir) {
          auto sub = download_walk(transport, step.remote_child, step.local_path, masks, mode, callback, skips);
          if (!sub) return std::move(sub).error();
          total += *sub;
          return ok_status();
        }
        if (!download_wanted(mode, entry, stat_local(step.local_path))) return ok_status();
        auto received = download_one(transport, step.remote_child, step.local_path, entry.size, callback);
        if (!received) return std::move(received).error();
        total += *received;
        return ok_status();
      },
      skips, &callback));
  return total;
}

}  // namespace

Result<std::uint64_t> upload_tree(Transport& transport, const std::string& local_folder,
                                  const std::string& remote_folder, const MaskList& masks, OverwriteMode mode,
                                  const TreeCallback& callback) {
  WalkSkips skips;
  auto sent = upload_walk(transport, local_folder, remote_folder, masks, mode, callback, skips);
  if (!sent) return sent;
  WENDREL_TRY(skips.result());
  return sent;
}

Result<std::uint64_t> download_tree(Transport& transport, const std::string& remote_folder,
                                    const std::string& local_folder, const MaskList& masks, OverwriteMode mode,
                                    const TreeCallback& callback) {
  WalkSkips skips;
  auto received = download_walk(transport, remote_folder, local_folder, masks, mode, callback, skips);
  if (!received) return received;
  WENDREL_TRY(skips.result());
  return received;
}

}  // namespace wendrel
