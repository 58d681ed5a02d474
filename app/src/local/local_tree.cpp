#include "local/local_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "local/mounts.h"

namespace wendrel::app {
namespace {

std::mutex g_hook_lock;
std::function<void(const std::string&)> g_hook;

void before_open(const std::string& folder) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_hook_lock);
    hook = g_hook;
  }
  if (hook) hook(folder);
}

struct Walk {
  std::vector<std::string> mounts_left;
};

std::string child_path(const std::string& folder, const char* name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// chmod of the folder an O_PATH handle refers to (fchmod does not take one):
// through its /proc entry, so a name swapped meanwhile is never followed.
bool chmod_handle(int fd, mode_t mode) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::chmod(proc.c_str(), mode) == 0;
}

int remove_entry(int parent_fd, const FsPlace& parent, const std::string& parent_path, const char* name, Walk& walk);

// Removes every entry of the open folder; answers the first error.
int empty_folder(int fd, const FsPlace& here, const std::string& path, Walk& walk) {
  const int list_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return errno;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    const int e = errno;
    ::close(list_fd);
    return e;
  }
  int first_error = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0 && first_error == 0) first_error = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const int rc = remove_entry(fd, here, path, e->d_name, walk);
    if (rc != 0 && first_error == 0) first_error = rc;
  }
  ::closedir(d);
  return first_error;
}

// Opens the folder `name` of `parent_fd` for the walk, never through a link.
// Answers the handle (with the original mode when it had to be opened up), or
// -1 with errno set; ENOTDIR/ELOOP mean it is no folder (any more).
int open_folder(int parent_fd, const char* name, const FsPlace& parent, const std::string& path, Walk& walk,
                std::optional<mode_t>& opened_up) {
  const int handle = ::openat(parent_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) return -1;
  FsPlace place;
  if (int e = place_at(handle, "", place); e != 0) {
    ::close(handle);
    errno = e;
    return -1;
  }
  if (is_other_mount(parent, place)) {
    ::close(handle);
    walk.mounts_left.push_back(path);
    errno = EBUSY;
    return -1;
  }
  // Make it readable, writable and searchable so its entries can go.
  const mode_t mode = place.mode & 07777;
  if ((mode & 0700) != 0700) {
    if (chmod_handle(handle, mode | 0700)) opened_up = mode;
  }
  const int fd = ::openat(handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int e = errno;
  if (fd < 0 && opened_up) chmod_handle(handle, *opened_up);
  ::close(handle);
  errno = e;
  return fd;
}

int remove_entry(int parent_fd, const FsPlace& parent, const std::string& parent_path, const char* name, Walk& walk) {
  FsPlace place;
  if (int e = place_at(parent_fd, name, place); e != 0) return e;
  if (!S_ISDIR(place.mode)) return ::unlinkat(parent_fd, name, 0) == 0 ? 0 : errno;
  const std::string path = child_path(parent_path, name);
  before_open(path);
  std::optional<mode_t> opened_up;
  const int fd = open_folder(parent_fd, name, parent, path, walk, opened_up);
  if (fd < 0) {
    const int e = errno;
    // Swapped for something that is no folder: remove that entry itself
    // (a link goes as a link, its target stays).
    if (e == ENOTDIR || e == ELOOP) return ::unlinkat(parent_fd, name, 0) == 0 ? 0 : errno;
    return e;
  }
  FsPlace here;
  int rc = place_at(fd, "", here);
  if (rc == 0) rc = empty_folder(fd, here, path, walk);
  if (rc == 0 && ::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) rc = errno;
  if (rc != 0 && opened_up) (void)::fchmod(fd, *opened_up);
  ::close(fd);
  return rc;
}

}  // namespace

void set_local_tree_hook(std::function<void(const std::string& folder)> hook) {
  std::lock_guard lock(g_hook_lock);
  g_hook = std::move(hook);
}

std::optional<std::string> remove_local_tree(const std::string& path) {
  if (path.find('\0') != std::string::npos) return os_error_text(EINVAL);
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  if (name.empty() || name == "." || name == "..") return os_error_text(EINVAL);
  const int parent_fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return os_error_text(errno);
  FsPlace parent_place;
  int rc = place_at(parent_fd, "", parent_place);
  FsPlace top;
  if (rc == 0) rc = place_at(parent_fd, name.c_str(), top);
  if (rc == 0 && !S_ISDIR(top.mode)) rc = ENOTDIR;
  Walk walk;
  if (rc == 0) rc = remove_entry(parent_fd, parent_place, slash == std::string::npos ? "" : parent, name.c_str(), walk);
  ::close(parent_fd);
  if (rc == 0) return std::nullopt;
  if (!walk.mounts_left.empty()) {
    std::string text =
        os_error_text(EBUSY) + ": " + walk.mounts_left.front() + " is a mount point and was left in place";
    if (walk.mounts_left.size() > 1) text += " (with " + std::to_string(walk.mounts_left.size() - 1) + " more)";
    return text;
  }
  return os_error_text(rc);
}

}  // namespace wendrel::app
