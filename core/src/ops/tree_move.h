#pragma once
// A move is a copy followed by deleting what arrived. The copy's walk (or
// the one-file copy) records each file that arrived whole together with its
// source as it was read before the copy; afterwards only those sources are
// deleted, each only when it is still what was read and the copy at the
// destination has its size, and then the folders left empty. Everything
// else stays: files the masks exclude, files the overwrite mode skipped,
// files that changed or appeared meanwhile, entries that cannot be copied.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ops/masks.h"
#include "ops/tree_events.h"
#include "transport/transport.h"

namespace wendrel {

// What the deleting half of a move did.
struct MoveOutcome {
  std::uint64_t removed = 0;            // source files deleted
  std::uint64_t kept = 0;               // source entries that stayed
  std::vector<std::string> kept_names;  // the first few of them, below the moved folder
  void keep(const std::string& name);
};

// A local file as it was when its copy began: any write, replacement or
// change of its metadata since then shows in one of these.
struct LocalIdentity {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
  bool operator==(const LocalIdentity&) const = default;
};
// The identity of the path itself (a link is not followed); none when it
// cannot be read or is not a plain file or link.
std::optional<LocalIdentity> local_identity(const std::string& path);

// The files a move's copy brought over whole. Shared by every walking thread
// of one job; each thread takes its own callback from watch().
class MoveRecord {
 public:
  // The source as read before its copy.
  struct Source {
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime;      // a remote source's time from the walk's listing
    std::optional<LocalIdentity> identity;  // a local source's
  };

  // A callback for one walking thread: each FileStart that is followed by
  // its FileDone records the file, then every event goes on to inner.
  TreeCallback watch(TreeCallback inner);
  // Records a file copied whole outside a walk; source is the source path.
  void add(const std::string& source, Source what);
  std::optional<Source> find(const std::string& source) const;

 private:
  mutable std::mutex lock_;  // guards by_source_
  std::unordered_map<std::string, Source> by_source_;
};

// After a folder move's copy ended well: deletes the recorded sources under
// the moved folder that are unchanged, then every folder that ends up empty
// (the moved folder itself too). The masks are the copy's.
MoveOutcome finish_folder_move(Transport& transport, const MoveRecord& record, bool upload,
                               const std::string& local_folder, const std::string& remote_folder,
                               const MaskList& masks);

// The source of a one-file move, read before its copy: for an upload the
// local file's identity, for a download the remote entry from its folder's
// listing (none when it cannot be found, and nothing is then deleted).
std::optional<MoveRecord::Source> read_move_source(Transport& transport, bool upload, const std::string& local,
                                                   const std::string& remote);
// After a one-file move's copy ended well: deletes the source when it is
// still as read and the destination has its size.
MoveOutcome finish_file_move(Transport& transport, const std::optional<MoveRecord::Source>& source, bool upload,
                             const std::string& local, const std::string& remote);

}  // namespace wendrel
