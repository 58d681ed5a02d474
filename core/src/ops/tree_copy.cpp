#include "ops/tree_copy.h"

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

}  // namespace wendrel
