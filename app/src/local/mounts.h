#pragma once
// Where a local entry lives: its device and mount, read with statx without
// following links or triggering automounts. Used to keep tree walks on the
// mount they started on and to mark mount points in listings.

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace wendrel::app {

struct FsPlace {
  std::uint32_t mode = 0;  // type and permission bits
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::optional<std::uint64_t> mount_id;  // when the kernel reports one
  bool mount_root = false;                // the root of a mount, when the kernel says so
};

// The entry `name` of the folder `dirfd` (links not followed); with an empty
// name, what `dirfd` itself refers to. Answers errno on failure.
int place_at(int dirfd, const char* name, FsPlace& out);

// Whether `child`, an entry of the folder `parent`, is the root of another
// mount: a different device, a different mount (a bind mount of the same
// file system) or a mount root.
bool is_other_mount(const FsPlace& parent, const FsPlace& child);

}  // namespace wendrel::app
