#include "local/dir_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "startup/failure.h"

namespace wendrel::app {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// While the watched folder is gone, look for it to come back this often.
constexpr int kRewatchPollMs = 500;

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

DirWatcher::DirWatcher(std::string path, int inotify_fd, int stop_fd, int wd, Handler handler)
    : path_(std::move(path)), inotify_fd_(inotify_fd), stop_fd_(stop_fd), wd_(wd), handler_(std::move(handler)) {
  thread_ = std::thread([this] {
    set_thread_name("dir-watcher");
    run_guarded([this] { run(); });
  });
}

DirWatcher::~DirWatcher() {
  std::uint64_t one = 1;
  (void)::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
  handler_ = nullptr;
}

void DirWatcher::try_rewatch() {
  int wd = ::inotify_add_watch(inotify_fd_, path_.empty() ? "." : path_.c_str(), kMask);
  if (wd >= 0) {
    wd_ = wd;
    // The folder came back: its content may differ from what was shown.
    handler_();
  }
}

void DirWatcher::run() {
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int rc = ::poll(fds, 2, wd_ < 0 ? kRewatchPollMs : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    if (rc == 0) {
      try_rewatch();
      continue;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n <= 0) continue;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        handler_();
        continue;
      }
      if (ev->mask & IN_IGNORED) {
        // The folder was deleted: keep looking for it so a re-created folder
        // is watched again.
        if (ev->wd == wd_) wd_ = -1;
        continue;
      }
      // Events of a watch already given up (a folder moved away).
      if (ev->wd != wd_) continue;
      if (ev->mask & IN_MOVE_SELF) {
        // Moved away: the watch would follow the folder to its new place
        // and report it under the old path. Like a deletion, give it up and
        // look for a folder at the path again.
        ::inotify_rm_watch(inotify_fd_, wd_);
        wd_ = -1;
        continue;
      }
      if (ev->mask & IN_DELETE_SELF) continue;
      handler_();
    }
  }
}

}  // namespace wendrel::app
