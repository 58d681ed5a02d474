#pragma once
// The synchronisation suites' rig: the dispatcher with a recording shell, a
// real sshd whose test folder is inspected directly on disk, and a local
// folder. Every wait is bounded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/dispatch_harness.h"
#include "app/peer_forms.h"
#include "support/sftp_fixture.h"
#include "support/temp_dir.h"

namespace wendrel::app::sync_rig {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t T0 = 1'700'000'000;

inline void set_mtime(const fs::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Every path below root ("a", "a/b"), links not followed.
inline std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), root).string());
  return out;
}

// Every path below root with its bytes (a folder maps to "/", a link to
// "-> target"), to show a tree left byte for byte as it was.
inline std::map<std::string, std::string> contents_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const std::string& rel : tree_of(root)) {
    const fs::path p = root / rel;
    if (fs::is_symlink(p)) out[rel] = "-> " + fs::read_symlink(p).string();
    else if (fs::is_directory(p)) out[rel] = "/";
    else out[rel] = test::read_file(p);
  }
  return out;
}

class SyncRig : public test_harness::DispatchHarness {
 public:
  json form(const std::string& path = "") const { return test_harness::sftp_key_form(fx, path); }
  // Connects through the dispatcher, trusting the server's key; the session id.
  std::uint32_t open() { return open_session(form(), fx.sshd.fingerprint("ed25519")); }

  // The remote folder rel on disk (and its path for the server).
  std::string remote(const std::string& rel = "") const { return rel.empty() ? fx.dir.str() : fx.path(rel); }
  fs::path remote_disk(const std::string& rel = "") const { return fx.dir.path() / rel; }
  void put_remote(const std::string& rel, const std::string& bytes, std::int64_t mtime = T0) const {
    fx.put(rel, bytes);
    set_mtime(fx.dir.path() / rel, mtime);
  }
  std::string local(const std::string& rel = "") const {
    return rel.empty() ? local_root.str() : (local_root / rel).string();
  }
  void put_local(const std::string& rel, const std::string& bytes, std::int64_t mtime = T0) const {
    test::write_file(local_root / rel, bytes);
    set_mtime(local_root / rel, mtime);
  }

  // The events of this name so far.
  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (auto& e : shell.events_named(name)) out.push_back(e.second);
    return out;
  }
  // Waits (bounded) until an event of this name satisfies pred; the event.
  std::optional<json> wait_event(const std::string& name, const std::function<bool(const json&)>& pred,
                                 std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (const json& e : events(name))
        if (pred(e)) return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  std::optional<json> wait_event_kind(const std::string& name, const std::string& kind,
                                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return wait_event(
        name, [&](const json& e) { return e.value("event", "") == kind; }, limit);
  }
  void clear_events() {
    std::lock_guard lock(shell.mu);
    shell.events.clear();
  }

  test::SftpFixture fx;
  test::TempDir local_root{"wendrel-sync-local"};
};

}  // namespace wendrel::app::sync_rig
