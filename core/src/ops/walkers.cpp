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

}  // namespace

Result<std::uint64_t> upload_tree(Transport& transport, const std::string& local_folder,
                                  const std::string& remote_folder, const MaskList& masks, OverwriteMode mode,
                                  const TreeCallback& callback) {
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

  auto dir = LocalDir::open(local_folder);
  if (!dir) return std::move(dir).error();
  std::uint64_t total = 0;
  for (;;) {
    auto next = dir->next();
    if (!next) return std::move(next).error();
    if (!next->has_value()) break;
    const LocalEntry& entry = **next;
    if (is_excluded(masks, entry.name, entry.is_folder)) continue;
    const std::string remote_child = join_remote(remote_folder, entry.name);
    const std::string local_path = local_child(local_folder, entry.raw_name);
    if (entry.is_folder) {
      auto sub = upload_tree(transport, local_path, remote_child, masks, mode, callback);
      if (!sub) return sub;
      total += *sub;
      continue;
    }
    if (!upload_wanted(mode, entry, find_remote_file(listing, entry.name))) continue;
    auto sent = upload_one(transport, local_path, remote_child, entry.size, callback);
    if (!sent) return sent;
    total += *sent;
  }
  return total;
}

Result<std::uint64_t> download_tree(Transport& transport, const std::string& remote_folder,
                                    const std::string& local_folder, const MaskList& masks, OverwriteMode mode,
                                    const TreeCallback& callback) {
  WENDREL_TRY(create_local_folders(local_folder));
  auto listed = transport.list(remote_folder);
  if (!listed) return std::move(listed).error();

  std::uint64_t total = 0;
  for (const FileEntry& entry : *listed) {
    if (is_excluded(masks, entry.name, entry.is_dir)) continue;
    if (is_remote_folder_link(entry)) continue;
    WENDREL_TRY(check_server_name(entry.name));
    const std::string remote_child = join_remote(remote_folder, entry.name);
    const std::string local_path = local_child(local_folder, entry.name);
    if (entry.is_dir) {
      auto sub = download_tree(transport, remote_child, local_path, masks, mode, callback);
      if (!sub) return sub;
      total += *sub;
      continue;
    }
    if (!download_wanted(mode, entry, stat_local(local_path))) continue;
    auto received = download_one(transport, remote_child, local_path, entry.size, callback);
    if (!received) return received;
    total += *received;
  }
  return total;
}

}  // namespace wendrel
