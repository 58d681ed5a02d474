#pragma once
// DirWatcher: a non-recursive watch of one local folder on inotify. Each
// change of the folder's own entries (create, delete, modify, rename,
// attributes) calls the handler once on the watcher's thread; reads and opens
// are not reported. Destroying the watcher stops it and releases the handler.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"

namespace wendrel::app {

class DirWatcher {
 public:
  using Handler = std::function<void()>;
  // Fails with the system's text (e.g. "No such file or directory (os error 2)").
  static Result<std::unique_ptr<DirWatcher>> watch(const std::string& path, Handler handler);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

 private:
  DirWatcher(std::string path, int inotify_fd, int stop_fd, int wd, Handler handler);
  void run();
  void try_rewatch();

  std::string path_;
  int inotify_fd_;
  int stop_fd_;
  int wd_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace wendrel::app
