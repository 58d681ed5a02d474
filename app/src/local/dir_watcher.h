#pragma once
// DirWatcher: a watch of one local folder on inotify, in one of two modes.
//
// Folder mode (watch): the folder's own entries only. Each change (create,
// delete, modify, rename, attributes) calls the handler once on the
// watcher's thread; reads and opens are not reported.
//
// Tree mode (create_tree, then watch_tree): the folder and every folder below
// it, also those created later. Each change calls the change handler with the
// absolute paths concerned. A folder that appears is watched at once and what
// it already holds is reported with it, so files written into it before its
// watch existed are not missed. When the kernel's event queue overflows,
// every folder is looked for again and the handler hears `overflow`: changes
// were lost and the paths say nothing.
//
// Destroying the watcher stops it and releases the handler.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

struct inotify_event;

namespace wendrel::app {

struct DirChange {
  std::vector<std::string> paths;  // absolute paths below the watched folder
  bool overflow = false;           // changes were lost; paths is empty
};

class DirWatcher {
 public:
  using Handler = std::function<void()>;
  using ChangeHandler = std::function<void(const DirChange&)>;

  // Folder mode. Fails with the system's text (e.g. "No such file or
  // directory (os error 2)").
  static Result<std::unique_ptr<DirWatcher>> watch(const std::string& path, Handler handler);

  // Tree mode: a watcher that watches nothing yet; fails with the system's
  // text when none can be made.
  static Result<std::unique_ptr<DirWatcher>> create_tree(ChangeHandler handler);
  // Watches path and everything below it and starts reporting; fails with
  // the system's text when path cannot be watched. Called once.
  Status watch_tree(const std::string& path);

  // Test seam: behaves as if the kernel had dropped events (IN_Q_OVERFLOW).
  void simulate_overflow();

  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

 private:
  DirWatcher(std::string path, int inotify_fd, int stop_fd, int wd, Handler handler);
  DirWatcher(int inotify_fd, int stop_fd, ChangeHandler handler);
  void run();
  void try_rewatch();
  void handle_folder_event(const ::inotify_event& ev);
  void handle_tree_event(const ::inotify_event& ev);
  void report_overflow();
  // Watches folder and the folders below it; with found, collects every path
  // found inside it.
  void add_tree(const std::string& folder, std::vector<std::string>* found);
  // Stops watching folder and everything below it.
  void forget_tree(const std::string& folder);

  std::string path_;
  int inotify_fd_;
  int stop_fd_;
  int poke_fd_ = -1;  // simulate_overflow's signal
  int wd_ = -1;
  Handler handler_;
  ChangeHandler change_handler_;
  bool tree_mode_ = false;
  std::map<int, std::string> folders_;  // tree mode: watch descriptor → folder path
  std::thread thread_;
};

}  // namespace wendrel::app
