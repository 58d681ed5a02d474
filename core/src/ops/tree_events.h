#pragma once
// The records the folder walkers share with their callers: overwrite modes,
// the progress events of a walk and the callback that receives them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "base/records.h"

namespace wendrel {

enum class OverwriteMode : std::uint8_t {
  Overwrite = 0,     // every file is copied
  SkipExisting = 1,  // only files the destination lacks
  OnlyNewer = 2,     // missing files, other sizes, or newer by more than 2 s
};

namespace tree_event {
// A file is about to be copied.
struct FileStart {
  bool download = false;   // true when the file is downloaded
  std::uint64_t size = 0;  // the source file's size
  std::string_view path;   // the file's remote path; valid only during the call
  std::string_view local;  // the file's local path (empty when the caller gave none); valid only during the call
  std::optional<std::int64_t> mtime;  // the source's modification time as the walk read it
};
// Progress of the current file, as the transfer operation reported it.
struct Bytes {
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // 0 when the operation does not know the size
};
// The current file is complete.
struct FileDone {};
// An entry was passed over: a local entry that is neither a file, a folder
// nor a link (a FIFO, socket or device: reading it could block or never
// end), a local name that is not valid UTF-8, or a name from the server that
// is not one plain component.
struct Skipped {
  std::string_view path;    // the local entry's path, or the remote folder; valid only during the call
  std::string_view reason;  // a short text for the log
};
}  // namespace tree_event

// The kinds in their fixed order: 0 FileStart, 1 Bytes, 2 FileDone, 3 Skipped.
using TreeEvent = std::variant<tree_event::FileStart, tree_event::Bytes, tree_event::FileDone, tree_event::Skipped>;

// Called on the walking thread for every event; false stops the walk with the
// Cancelled error.
using TreeCallback = std::function<bool(const TreeEvent&)>;

// The ProgressFn a walker hands to a transfer: each (done, total) becomes a
// Bytes event and the callback's answer is passed back. It borrows cb.
ProgressFn forward_progress(const TreeCallback& cb);

// Modification times of a walk compare with 2 s of tolerance: true when both
// are known and source is later than destination by more than that.
inline bool newer_beyond_tolerance(std::optional<std::int64_t> source, std::optional<std::int64_t> dest) {
  return source && dest && *source > *dest + 2;
}

}  // namespace wendrel
