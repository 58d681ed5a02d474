#include "ops/tree_size.h"

#include <cerrno>

#include "ops/local_fs.h"

namespace wendrel {
namespace {

// Whether a listing failed because the server refuses this one folder to
// the user: SFTP's permission-denied status, FTP's 550 (no access to the
// folder), S3's 403, or the system's EACCES/EPERM. Anything else (a lost
// connection, a failed login, a broken exchange) says nothing about the
// folder and must not be taken for an empty one.
bool folder_refused(const CoreError& e) {
  if (e.kind() == ErrorKind::Io) return e.os_code() == EACCES || e.os_code() == EPERM;
  if (e.kind() != ErrorKind::Protocol) return false;
  const std::string& t = e.payload();
  for (const char* refusal : {"[SFTP(3)]", "Invalid response: [550]", "Got HTTP 403 "})
    if (t.rfind(refusal, 0) == 0) return true;
  return false;
}

}  // namespace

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
      else if (!folder_refused(sub.error())) return std::move(sub).error();
    }
  }
  return total;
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
      total += entry.size;
      continue;
    }
    if (auto sub = dir.open_child(entry.raw_name)) total += local_dir_total(*sub);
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
