#include "runtime/failure.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "log/app_log.h"
#include "shell_api.h"

namespace wendrel::app {
namespace {

std::atomic<Shell*> g_shell{nullptr};
std::atomic<long> g_main_tid{0};
thread_local std::string t_thread_name;

// std::terminate's handler: a failure that no thread entry caught (an
// exception leaving a thread or a noexcept function) still leaves its panic
// line and event before the process ends.
[[noreturn]] void on_terminate() {
  static std::atomic<bool> reporting{false};
  if (!reporting.exchange(true)) {
    try {
      if (std::current_exception()) report_current_exception();
      else report_panic("terminate called without an active exception", __FILE__, __LINE__);
    } catch (...) {
      // Nothing more can be told.
    }
  }
  std::abort();
}

}  // namespace

void install_failure_reporter(Shell* shell) {
  g_shell.store(shell);
  static std::once_flag once;
  std::call_once(once, [] { std::set_terminate(on_terminate); });
}

void set_thread_name(const std::string& name) {
  t_thread_name = name;
  // The system keeps at most 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void mark_main_thread() { g_main_tid.store(static_cast<long>(::syscall(SYS_gettid))); }

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  long tid = static_cast<long>(::syscall(SYS_gettid));
  long main_tid = g_main_tid.load();
  if (main_tid == 0) main_tid = static_cast<long>(::getpid());
  if (tid == main_tid) return "main";
  return "unnamed";
}

void report_panic(std::string_view text, std::string_view file, unsigned line) {
  std::string message = std::string(text) + " (at " + std::string(file) + ":" + std::to_string(line) + ", thread " +
                        current_thread_name() + ")";
  write_log("panic", message);
  if (Shell* shell = g_shell.load()) {
    try {
      shell->emit_all("backend-error", nlohmann::json{{"message", message}});
    } catch (...) {
      // A failed emit is dropped.
    }
  }
  std::fprintf(stderr, "wendrel: unrecoverable failure: %s\n", message.c_str());
}

void report_current_exception(std::source_location where) {
  try {
    throw;
  } catch (const Panic& p) {
    report_panic(p.what(), p.where().file_name(), p.where().line());
  } catch (const std::exception& e) {
    report_panic(e.what(), where.file_name(), where.line());
  } catch (...) {
    report_panic("unknown panic", where.file_name(), where.line());
  }
}

bool run_guarded(const std::function<void()>& fn, std::source_location where) {
  try {
    fn();
    return true;
  } catch (...) {
    report_current_exception(where);
    return false;
  }
}

}  // namespace wendrel::app
