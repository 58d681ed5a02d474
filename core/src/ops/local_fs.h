#pragma once
// The local side of the tree walks: folder enumeration with each entry's own
// metadata (links are not followed), metadata of a path with links followed,
// local child paths, and the check that a name from a server may be joined
// into a local path.

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wendrel {

struct LocalEntry {
  std::string raw_name;               // the name as the file system gave it, UTF-8 or not
  std::string name;                   // the same bytes (remote names, masks, comparisons)
  bool is_folder = false;             // a folder and not a symbolic link
  bool is_special = false;            // a FIFO, socket or device: never copied
  bool is_link = false;               // a symbolic link (not followed)
  std::uint64_t size = 0;             // of the entry itself (a link's own size)
  std::optional<std::int64_t> mtime;  // whole seconds; unknown before 1970
};

// Enumerates one local folder in the order the system gives, without sorting.
class LocalDir {
 public:
  // Opens the folder; an Io error when it cannot be opened.
  static Result<LocalDir> open(const std::string& path);
  // Opens the sub-folder `raw_name` of this folder through its descriptor,
  // never following a link: a walk that goes on from here stays inside the
  // tree it started in even when a folder on its path is swapped for a link.
  Result<LocalDir> open_child(const std::string& raw_name) const;
  LocalDir(LocalDir&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  LocalDir& operator=(LocalDir&&) = delete;
  LocalDir(const LocalDir&) = delete;
  ~LocalDir();

  // The next entry ("." and ".." left out), nothing at the end, or the Io
  // error of reading the folder or the entry's metadata. With
  // skip_unreadable, an entry whose metadata cannot be read is passed over.
  Result<std::optional<LocalEntry>> next(bool skip_unreadable = false);

 private:
  explicit LocalDir(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

// Metadata of a local path with links followed.
struct LocalStat {
  bool is_folder = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
};
// The metadata, or the operating-system error code of the failure.
struct LocalStatResult {
  std::optional<LocalStat> stat;
  int error = 0;
};
LocalStatResult stat_local(const std::string& path);

// A modification time in whole seconds since 1970 (toward zero), unknown
// when it lies before 1970.
std::optional<std::int64_t> local_seconds(std::int64_t sec, long nsec);

// The local child of a folder and a name that is one plain component.
std::string local_child(const std::string& folder, std::string_view name);

// Whether a name a server sent may be joined into a local path: an empty
// name, ".", "..", and names holding "/" or NUL would name something other
// than a new entry inside the folder, so they are refused with a Protocol
// error naming them.
Status check_server_name(std::string_view name);

// Creates a folder and its missing parents; an existing folder is fine.
Status create_local_folders(const std::string& path);

}  // namespace wendrel
