#pragma once
// Shared pieces of the tree-walk tests: a recorder of walk events and helpers
// for the local side.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ops/tree_events.h"
#include "support/temp_dir.h"

namespace wendrel::test {

// Records every event as a line: "start up 3 /srv/t/a", "bytes 3/3", "done",
// "skipped /tmp/x/fifo: not a regular file".
// It can refuse the n-th FileStart (counting from 1), to cancel a walk.
struct EventLog {
  std::vector<std::string> lines;
  int refuse_start = 0;
  int starts = 0;

  TreeCallback callback() {
    return [this](const TreeEvent& ev) {
      if (const auto* s = std::get_if<tree_event::FileStart>(&ev)) {
        lines.push_back(std::string("start ") + (s->download ? "down " : "up ") + std::to_string(s->size) + " " +
                        std::string(s->path));
        return ++starts != refuse_start;
      }
      if (const auto* b = std::get_if<tree_event::Bytes>(&ev)) {
        lines.push_back("bytes " + std::to_string(b->done) + "/" + std::to_string(b->total));
        return true;
      }
      if (const auto* k = std::get_if<tree_event::Skipped>(&ev)) {
        lines.push_back("skipped " + std::string(k->path) + ": " + std::string(k->reason));
        return true;
      }
      lines.push_back("done");
      return true;
    };
  }
  std::vector<std::string> starts_only() const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.rfind("start ", 0) == 0) out.push_back(l);
    return out;
  }
};

// Every path below root, relative to it ("a", "a/b"), links not followed.
inline std::set<std::string> local_tree(const std::filesystem::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.insert(std::filesystem::relative(it->path(), root).string());
  return out;
}

// While alive, the calling thread (tests run as root) obeys file permissions:
// the capabilities that override read and search checks are out of its
// effective set, so a folder with mode 000 is really unreadable.
class ObeyFilePermissions {
 public:
  ObeyFilePermissions() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, reduced);
  }
  ~ObeyFilePermissions() { ::syscall(SYS_capset, &header_, saved_); }
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

}  // namespace wendrel::test
