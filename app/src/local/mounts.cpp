/*
 * Reads an entry's identity and mount with one statx call and compares two such readings, so a
 * caller takes one for the folder and one for its entry before asking is_other_mount.
 */
#include "local/mounts.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace wendrel::app {

int place_at(int dirfd, const char* name, FsPlace& out) {
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return errno;
  out.mode = sx.stx_mode;
  out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.ino = sx.stx_ino;
  out.size = sx.stx_size;
  out.mtime_sec = sx.stx_mtime.tv_sec;
  out.mount_id.reset();
  if (sx.stx_mask & STATX_MNT_ID) out.mount_id = sx.stx_mnt_id;
  // The attribute bit means something only when the mask shows it is supported; otherwise this is
  // false and the device and mount id comparisons decide alone.
  out.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return 0;
}

bool is_other_mount(const FsPlace& parent, const FsPlace& child) {
  if (child.dev != parent.dev) return true;
  if (child.mount_id && parent.mount_id && *child.mount_id != *parent.mount_id) return true;
  return child.mount_root;
}

}  // namespace wendrel::app
