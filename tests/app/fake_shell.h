/*
 * Takes the place of the real shell and keeps what it is asked to do in plain lists that a test
 * reads afterwards. Window calls and notifications become lines of text in one list, while events
 * and exit codes have lists of their own. The methods lock one mutex around their use of these
 * lists, because reports can come from other threads. A test can set an error beforehand to make
 * creating a window or notifying fail.
 */
#pragma once
// A shell that records what the back end asks of it, for tests without a window.

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell_api.h"

namespace wendrel::app::fakes {

class FakeShell : public Shell {
 public:
  void emit_all(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(event, payload);
  }
  // Runs the function at once on the calling thread, with the mutex free, so the function may call
  // back into this shell.
  void run_on_main(std::function<void()> fn) override { fn(); }
  bool window_exists(const std::string& label) override {
    std::lock_guard lock(mu);
    return windows.count(label) > 0;
  }
  void unminimize_window(const std::string& label) override { record("unminimize " + label); }
  void show_window(const std::string& label) override { record("show " + label); }
  void focus_window(const std::string& label) override { record("focus " + label); }
  std::optional<std::string> create_window(const WindowSpec& spec) override {
    // record locks the mutex itself, so it has to finish before the lock below is taken:
    // std::mutex cannot be locked twice by one thread.
    record("create " + spec.label + " " + spec.page + " " + spec.title + " " + std::to_string(spec.width) + "x" +
           std::to_string(spec.height) + " min " + std::to_string(spec.min_width) + "x" +
           std::to_string(spec.min_height));
    // A failed attempt is still recorded, but its label does not join the known windows.
    if (create_error) return create_error;
    std::lock_guard lock(mu);
    windows.insert(spec.label);
    return std::nullopt;
  }
  std::optional<std::string> notify(const std::string& title, const std::string& body) override {
    record("notify " + title + "|" + body);
    return notify_error;
  }
  void exit_app(int code) override {
    std::lock_guard lock(mu);
    exit_codes.push_back(code);
  }

  std::vector<std::pair<std::string, nlohmann::json>> events_named(const std::string& name) {
    std::lock_guard lock(mu);
    // The matches are copied, so the caller can look at them after the lock is gone.
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (auto& e : events)
      if (e.first == name) out.push_back(e);
    return out;
  }

  void record(const std::string& what) {
    std::lock_guard lock(mu);
    calls.push_back(what);
  }

  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> calls;
  std::set<std::string> windows{"main"};
  std::vector<int> exit_codes;
  std::optional<std::string> notify_error;
  std::optional<std::string> create_error;
};

}  // namespace wendrel::app::fakes
