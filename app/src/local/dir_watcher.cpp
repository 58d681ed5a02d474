#include "local/dir_watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "runtime/failure.h"

namespace wendrel::app {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Tree mode: the same changes; events of unlinked files still open are not
// wanted, and the folder's own deletion or move shows in its parent.
constexpr std::uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_CLOSE_WRITE | IN_ONLYDIR | IN_EXCL_UNLINK;
// While the watched folder is gone, look for it to come back this often.
constexpr int kRewatchPollMs = 500;

std::string watched_child(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

Result<std::unique_ptr<DirWatcher>> DirWatcher::watch(const std::string& path, Handler handler) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return CoreError::io_errno();
  int wd = ::inotify_add_watch(fd, path.empty() ? "." : path.c_str(), kMask);
  if (wd < 0) {
    CoreError err = CoreError::io_errno();
    ::close(fd);
    return err;
  }
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    CoreError err = CoreError::io_errno();
    ::close(fd);
    return err;
  }
  return std::unique_ptr<DirWatcher>(new DirWatcher(path, fd, stop, wd, std::move(handler)));
}

Result<std::unique_ptr<DirWatcher>> DirWatcher::create_tree(ChangeHandler handler) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return CoreError::io_errno();
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    CoreError err = CoreError::io_errno();
    ::close(fd);
    return err;
  }
  return std::unique_ptr<DirWatcher>(new DirWatcher(fd, stop, std::move(handler)));
}

DirWatcher::DirWatcher(std::string path, int inotify_fd, int stop_fd, int wd, Handler handler)
    : path_(std::move(path)), inotify_fd_(inotify_fd), stop_fd_(stop_fd), wd_(wd), handler_(std::move(handler)) {
  poke_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] {
    set_thread_name("dir-watcher");
    run_guarded([this] { run(); });
  });
}

DirWatcher::DirWatcher(int inotify_fd, int stop_fd, ChangeHandler handler)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), change_handler_(std::move(handler)), tree_mode_(true) {
  poke_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Status DirWatcher::watch_tree(const std::string& path) {
  path_ = path;
  wd_ = ::inotify_add_watch(inotify_fd_, path.empty() ? "." : path.c_str(), kTreeMask);
  if (wd_ < 0) return CoreError::io_errno();
  // Folders below are watched as far as they can be; one that cannot be
  // (no permission) is passed over, as its changes cannot be read anyway.
  add_tree(path, nullptr);
  thread_ = std::thread([this] {
    set_thread_name("tree-watcher");
    run_guarded([this] { run(); });
  });
  return ok_status();
}

void DirWatcher::simulate_overflow() {
  std::uint64_t one = 1;
  if (poke_fd_ >= 0) (void)::write(poke_fd_, &one, sizeof one);
}

DirWatcher::~DirWatcher() {
  std::uint64_t one = 1;
  (void)::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
  if (poke_fd_ >= 0) ::close(poke_fd_);
  handler_ = nullptr;
  change_handler_ = nullptr;
}

void DirWatcher::try_rewatch() {
  int wd = ::inotify_add_watch(inotify_fd_, path_.empty() ? "." : path_.c_str(), kMask);
  if (wd >= 0) {
    wd_ = wd;
    // The folder came back: its content may differ from what was shown.
    handler_();
  }
}

void DirWatcher::add_tree(const std::string& folder, std::vector<std::string>* found) {
  const int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), kTreeMask);
  if (wd < 0) return;
  folders_[wd] = folder;
  // Entries made before the watch existed raised no event of their own.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> subfolders;
  while (const dirent* ent = ::readdir(dir)) {
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = watched_child(folder, ent->d_name);
    if (found) found->push_back(child);
    struct stat st {};
    if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subfolders.push_back(child);
  }
  ::closedir(dir);
  for (const std::string& sub : subfolders) add_tree(sub, found);
}

void DirWatcher::forget_tree(const std::string& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->first != wd_ && (it->second == folder || under(it->second, folder))) {
      (void)::inotify_rm_watch(inotify_fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void DirWatcher::report_overflow() {
  // New folders may have been among the lost events: look for every folder
  // again (one already watched keeps its watch).
  add_tree(path_, nullptr);
  DirChange change;
  change.overflow = true;
  change_handler_(change);
}

void DirWatcher::handle_folder_event(const inotify_event& ev) {
  if (ev.mask & IN_Q_OVERFLOW) {
    handler_();
    return;
  }
  if (ev.mask & IN_IGNORED) {
    // The folder was deleted: keep looking for it so a re-created folder
    // is watched again.
    if (ev.wd == wd_) wd_ = -1;
    return;
  }
  // Events of a watch already given up (a folder moved away).
  if (ev.wd != wd_) return;
  if (ev.mask & IN_MOVE_SELF) {
    // Moved away: the watch would follow the folder to its new place and
    // report it under the old path. Like a deletion, give it up and look for
    // a folder at the path again.
    ::inotify_rm_watch(inotify_fd_, wd_);
    wd_ = -1;
    return;
  }
  if (ev.mask & IN_DELETE_SELF) return;
  handler_();
}

void DirWatcher::handle_tree_event(const inotify_event& ev) {
  if (ev.mask & IN_Q_OVERFLOW) {
    report_overflow();
    return;
  }
  if (ev.mask & IN_IGNORED) {
    folders_.erase(ev.wd);
    return;
  }
  auto folder = folders_.find(ev.wd);
  if (folder == folders_.end() || ev.len == 0) return;
  DirChange change;
  change.paths.push_back(watched_child(folder->second, ev.name));
  // A copy: add_tree appends to change.paths, which may move its first element.
  const std::string path = change.paths.front();
  if (ev.mask & IN_ISDIR) {
    // A folder moved away keeps its watch descriptors; its old paths must
    // not be reported for what happens in it afterwards.
    if (ev.mask & IN_MOVED_FROM) forget_tree(path);
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) add_tree(path, &change.paths);
  }
  change_handler_(change);
}

void DirWatcher::run() {
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    pollfd fds[3] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}, {poke_fd_, POLLIN, 0}};
    int rc = ::poll(fds, poke_fd_ >= 0 ? 3 : 2, !tree_mode_ && wd_ < 0 ? kRewatchPollMs : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    if (rc == 0) {
      try_rewatch();
      continue;
    }
    if (poke_fd_ >= 0 && (fds[2].revents & POLLIN)) {
      std::uint64_t n = 0;
      (void)::read(poke_fd_, &n, sizeof n);
      if (tree_mode_) report_overflow();
      else handler_();
    }
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n <= 0) continue;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (tree_mode_) handle_tree_event(*ev);
      else handle_folder_event(*ev);
    }
  }
}

}  // namespace wendrel::app
