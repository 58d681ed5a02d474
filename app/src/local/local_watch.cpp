#include "local/local_watch.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "local/dir_watcher.h"
#include "runtime/failure.h"

namespace wendrel::app {

namespace {

using Clock = std::chrono::steady_clock;

// An unbounded channel of empty signals from the watcher to the watch thread.
// It closes when its sender (owned by the watcher's handler) goes away.
struct SignalChannel {
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t pending = 0;
  bool closed = false;

  void send() {
    std::lock_guard<std::mutex> g(m);
    ++pending;
    cv.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> g(m);
    closed = true;
    cv.notify_all();
  }
  // Waits for one signal; false when the channel closed.
  bool wait() {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return pending > 0 || closed; });
    if (pending == 0) return false;
    --pending;
    return true;
  }
  // Discards signals until the deadline; false when the channel closed meanwhile.
  bool drain_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      pending = 0;
      if (closed) return false;
      if (cv.wait_until(lk, deadline, [&] { return pending > 0 || closed; })) continue;
      pending = 0;
      return !closed;
    }
  }
};

// The sending end: closes the channel when the last copy goes.
struct Sender {
  std::shared_ptr<SignalChannel> channel;
  ~Sender() {
    if (channel) channel->close();
  }
};

struct LocalWatch {
  std::string path;
  std::unique_ptr<DirWatcher> watcher;
};

std::mutex g_watch_mutex;
std::optional<LocalWatch> g_watch;
std::chrono::milliseconds g_min_gap{1000};
std::chrono::milliseconds g_settle{150};

void run_local_watch(EmitAll emit, std::shared_ptr<SignalChannel> rx, std::string path,
                     std::chrono::milliseconds min_gap, std::chrono::milliseconds settle) {
  auto last_sent = Clock::now() - min_gap;
  const nlohmann::json payload = {{"path", path}};
  while (rx->wait()) {
    const auto deadline = std::max(last_sent + min_gap, Clock::now() + settle);
    if (!rx->drain_until(deadline)) return;
    if (emit) emit("local-changed", payload);
    // The gap runs from the report's end, so two reports reach the page at
    // least min_gap apart even when one was held up on its way out.
    last_sent = Clock::now();
  }
}

}  // namespace

void set_local_watch_timing(std::chrono::milliseconds min_gap, std::chrono::milliseconds settle) {
  std::lock_guard<std::mutex> g(g_watch_mutex);
  g_min_gap = min_gap;
  g_settle = settle;
}

std::optional<std::string> watch_local(const std::string& path, EmitAll emit) {
  std::lock_guard<std::mutex> guard(g_watch_mutex);
  if (g_watch && g_watch->path == path) return std::nullopt;
  g_watch.reset();
  auto channel = std::make_shared<SignalChannel>();
  auto sender = std::make_shared<Sender>();
  sender->channel = channel;
  auto watcher = DirWatcher::watch(path, [sender] { sender->channel->send(); });
  sender.reset();  // the handler now owns the only sender
  if (!watcher.ok()) return watcher.error().payload();
  std::thread([emit = std::move(emit), channel, path, min_gap = g_min_gap, settle = g_settle] {
    set_thread_name("local-watch");
    run_guarded([&] { run_local_watch(emit, channel, path, min_gap, settle); });
  }).detach();
  g_watch = LocalWatch{path, std::move(watcher).value()};
  return std::nullopt;
}

}  // namespace wendrel::app
