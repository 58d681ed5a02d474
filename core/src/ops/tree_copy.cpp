#include "ops/tree_copy.h"

#include "transport/local_file.h"

namespace wendrel {

const FileEntry* find_remote_file(const std::vector<FileEntry>& listing, std::string_view name) {
  for (const FileEntry& e : listing)
    if (!e.is_dir && e.name == name) return &e;
  return nullptr;
}

namespace {

template <class Copy>
Result<std::uint64_t> copy_one(bool download, const std::string& remote, std::uint64_t size,
                               const TreeCallback& callback, Copy&& copy) {
  if (!callback(tree_event::FileStart{download, size, remote})) return CoreError::cancelled();
  Result<std::uint64_t> bytes = copy(forward_progress(callback));
  if (!bytes) return bytes;
  if (!callback(tree_event::FileDone{})) return CoreError::cancelled();
  return bytes;
}

}  // namespace

Result<std::uint64_t> upload_one(Transport& transport, const std::string& local, const std::string& remote,
                                 std::uint64_t size, const TreeCallback& callback) {
  return copy_one(false, remote, size, callback,
                  [&](const ProgressFn& progress) { return transport.upload(local, remote, progress); });
}

Result<std::uint64_t> download_one(Transport& transport, const std::string& remote, const std::string& local,
                                   std::uint64_t size, const TreeCallback& callback) {
  return copy_one(true, remote, size, callback,
                  [&](const ProgressFn& progress) { return transport.download(remote, local, progress); });
}

Status for_each_upload_step(const std::string& local_folder, const std::string& remote_folder, const MaskList& masks,
                            const std::function<Status(const UploadStep&)>& visit, const TreeCallback* report) {
  auto dir = LocalDir::open(local_folder);
  if (!dir) return std::move(dir).error();
  for (;;) {
    auto next = dir->next();
    if (!next) return std::move(next).error();
    if (!next->has_value()) return ok_status();
    const LocalEntry& entry = **next;
    if (is_excluded(masks, entry.name, entry.is_folder)) continue;
    if (!entry.is_folder && is_transfer_temp_name(entry.raw_name)) continue;
    if (entry.is_special) {
      const std::string path = local_child(local_folder, entry.raw_name);
      if (report && !(*report)(tree_event::Skipped{path, "not a regular file"})) return CoreError::cancelled();
      continue;
    }
    WENDREL_TRY(visit({entry, join_remote(remote_folder, entry.name), local_child(local_folder, entry.raw_name)}));
  }
}

Status for_each_download_step(Transport& transport, const std::string& remote_folder,
                              const std::string& local_folder, const MaskList& masks,
                              const std::function<Status(const DownloadStep&)>& visit) {
  auto listed = transport.list(remote_folder);
  if (!listed) return std::move(listed).error();
  for (const FileEntry& entry : *listed) {
    if (is_excluded(masks, entry.name, entry.is_dir)) continue;
    if (is_remote_folder_link(entry)) continue;
    WENDREL_TRY(check_server_name(entry.name));
    WENDREL_TRY(visit({entry, join_remote(remote_folder, entry.name), local_child(local_folder, entry.name)}));
  }
  return ok_status();
}

}  // namespace wendrel
