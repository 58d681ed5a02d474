#include "ops/tree_size.h"

#include <limits>

#include "ops/local_fs.h"
#include "ops/tree_copy.h"

namespace wendrel {
namespace {

// Whether a sub-folder's listing failed for the folder itself: the server
// refuses it to the user (SFTP's permission-denied status, S3's 403, the
// system's EACCES), or it is no longer there. FTP answers both with the same
// 550 and so cannot tell them apart; either way the folder adds nothing. Any
// other failure (a lost connection, a failed login, a broken exchange) says
// nothing about the folder and must not be taken for an empty one.
bool folder_refused(const CoreError& e) {
  return e.reason() == ErrorReason::PermissionDenied || e.reason() == ErrorReason::NotFound;
}

// Sizes a server reports can add up past 2^64; the total then stays at the
// largest value instead of wrapping round to a small one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Result<std::uint64_t> remote_size_at(Transport& transport, const std::string& folder, std::size_t depth) {
  if (depth > kMaxWalkDepth) return too_deep(folder);
  // Links to folders marked, so that a link to ".." adds nothing.
  auto listed = transport.list_for_walk(folder);
  if (!listed) return std::move(listed).error();
  std::uint64_t total = 0;
  for (const FileEntry& entry : *listed) {
    if (!entry.is_dir) {
      total = saturating_add(total, entry.size);
    } else if (!entry.is_symlink) {
      auto sub = remote_size_at(transport, join_remote(folder, entry.name), depth + 1);
      if (sub) total = saturating_add(total, *sub);
      else if (!folder_refused(sub.error())) return std::move(sub).error();
    }
  }
  return total;
}

}  // namespace

Result<std::uint64_t> remote_dir_size(Transport& transport, const std::string& folder) {
  return remote_size_at(transport, folder, 0);
}

namespace {

// Sums one opened folder, entering its sub-folders through the folder's own
// descriptor so a folder swapped for a link during the walk is never
// followed out of the tree.
std::uint64_t local_dir_total(LocalDir& dir) {
  std::uint64_t total = 0;
  for (;;) {
    auto next = dir.next(/*skip_unreadable=*/true);
    if (!next || !next->has_value()) break;
    const LocalEntry& entry = **next;
    if (!entry.is_folder) {
      total = saturating_add(total, entry.size);
      continue;
    }
    if (auto sub = dir.open_child(entry.raw_name)) total = saturating_add(total, local_dir_total(*sub));
  }
  return total;
}

}  // namespace

std::uint64_t local_tree_size(const std::string& folder) {
  auto dir = LocalDir::open(folder);
  if (!dir) return 0;
  return local_dir_total(*dir);
}

}  // namespace wendrel
