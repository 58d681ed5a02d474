#include "ops/tree_size.h"

#include "ops/local_fs.h"

namespace wendrel {

Result<std::uint64_t> remote_dir_size(Transport& transport, const std::string& folder) {
  auto listed = transport.list(folder);
  if (!listed) return std::move(listed).error();
  std::uint64_t total = 0;
  for (const FileEntry& entry : *listed) {
    if (!entry.is_dir) {
      total += entry.size;
    } else if (!entry.is_symlink) {
      auto sub = remote_dir_size(transport, join_remote(folder, entry.name));
      if (sub) total += *sub;
    }
  }
  return total;
}

std::uint64_t local_tree_size(const std::string& folder) {
  auto dir = LocalDir::open(folder);
  if (!dir) return 0;
  std::uint64_t total = 0;
  for (;;) {
    auto next = dir->next(/*skip_unreadable=*/true);
    if (!next || !next->has_value()) break;
    const LocalEntry& entry = **next;
    if (entry.is_folder)
      total += local_tree_size(local_child(folder, entry.raw_name));
    else
      total += entry.size;
  }
  return total;
}

}  // namespace wendrel
