#pragma once
// One-way synchronisation of a local and a remote folder: the comparison that
// previews it (plan_sync), the copy pass (sync_tree) and the pass that removes
// at the destination what the source lacks (mirror_deletes).

#include <cstdint>
#include <string>
#include <vector>

#include "ops/masks.h"
#include "ops/tree_events.h"
#include "transport/transport.h"

namespace wendrel {

// Upload: the local folder is the source. Download: the remote folder is.
enum class SyncDirection : std::uint8_t { Upload = 0, Download = 1 };

struct SyncCounters {
  std::uint64_t copied = 0;   // files copied
  std::uint64_t skipped = 0;  // files equal enough and left alone
  std::uint64_t bytes = 0;    // bytes the copies reported
};

enum class SyncReason : std::uint8_t { Missing = 0, SizeDiffers = 1, Newer = 2 };
// "missing", "size differs", "newer".
const char* sync_reason_text(SyncReason reason);

struct SyncItem {
  std::string rel;         // relative path, components joined by "/"
  std::uint64_t size = 0;  // the source file's size
  SyncReason reason = SyncReason::Missing;
  bool operator==(const SyncItem&) const = default;
};

struct SyncPlan {
  std::vector<SyncItem> items;       // files to copy, in walk order
  std::vector<std::string> dirs;     // destination folders to create, parents first
  std::vector<std::string> deletes;  // names to delete at the destination (filled by the caller)
};

// Copies every source file that is missing at the destination, differs in
// size or is newer by more than 2 s, counting copied and skipped files.
// Entries that cannot be used (names from the server that are not one plain
// component or that the back end cannot carry, local names that are not
// valid UTF-8), files that fail to copy and sub-folders that cannot be read
// are passed over (the first with a Skipped event) and the pass then fails
// naming them; a failure that ends_walk (ops/tree_copy.h) ends it at once.
// In the upload direction a remote folder that cannot be listed is not
// copied into: without its listing, files there that may be newer could not
// be told apart and would be overwritten.
Status sync_tree(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                 SyncDirection direction, const MaskList& masks, const TreeCallback& callback, SyncCounters& counters,
                 const TransferOptions& options = {});

// Removes at the destination what the source is known to lack: the entries
// plan_mirror_deletes (ops/mirror.h) lists. When the source cannot be listed
// or read, is not fully known, or is empty and not confirmed, it fails and
// removes nothing; failed removals of single entries are ignored.
Status mirror_deletes(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                      SyncDirection direction, const MaskList& masks, bool confirmed = false);

// Compares the trees without changing anything and appends to plan the files
// to copy and the destination folders to create. rel is the current folder's
// relative path, empty at the top. Entries that cannot be used, and
// sub-folders that cannot be read, are left out of the plan, which then
// fails naming them.
Status plan_sync(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                 SyncDirection direction, const MaskList& masks, const std::string& rel, SyncPlan& plan);

}  // namespace wendrel
