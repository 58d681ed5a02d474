/*
 * Keeps one process-wide set of local paths behind a mutex, shared by the calls that open copies
 * and the watcher threads that end.
 */
#include "edit/edited_files.h"

#include <mutex>
#include <set>

namespace wendrel::app {
namespace {

struct EditedFiles {
  std::mutex lock;  // guards paths
  std::set<std::string> paths;
};

// Never destroyed: watcher threads may still run while the program ends.
EditedFiles& edited_files() {
  static EditedFiles& set = *new EditedFiles;
  return set;
}

}  // namespace

bool edited_files_contains(const std::string& local_path) {
  auto& s = edited_files();
  std::lock_guard<std::mutex> g(s.lock);
  return s.paths.count(local_path) > 0;
}

bool edited_files_insert(const std::string& local_path) {
  auto& s = edited_files();
  std::lock_guard<std::mutex> g(s.lock);
  // Test and insertion happen under one lock, so of two calls racing with the same path just one
  // gets true; a separate contains check beforehand could not decide that.
  return s.paths.insert(local_path).second;
}

void edited_files_remove(const std::string& local_path) {
  auto& s = edited_files();
  std::lock_guard<std::mutex> g(s.lock);
  s.paths.erase(local_path);
}

std::size_t edited_files_count() {
  auto& s = edited_files();
  std::lock_guard<std::mutex> g(s.lock);
  return s.paths.size();
}

}  // namespace wendrel::app
