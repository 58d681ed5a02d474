#pragma once
// The lanes of the commands the table gives one (CommandInfo::lane): inline
// commands whose work can wait on something outside the process run off the
// UI thread, so the event loop never waits on them, and task commands whose
// calls must take turns are bounded. Calls of one command keep their order
// (two saves of the preferences never overlap), and a call that hangs (a
// notification server that never answers) holds up only later calls of the
// same command.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace wendrel::app {

class AsyncPool;

class OffLoopLanes {
 public:
  explicit OffLoopLanes(AsyncPool& pool);
  // Queues work on the lane of `name`; it runs on the pool after the
  // lane's earlier work, with at most `width` of the lane's calls running at
  // once. Safe to call from any thread; the lanes' state is shared with
  // running work, so this object may go before the work ends.
  void run(const std::string& name, std::function<void()> work, std::size_t width = 1);

 private:
  struct Lane {
    std::deque<std::function<void()>> queue;
    std::size_t running = 0;
  };
  struct State {
    std::mutex lock;  // guards lanes
    std::map<std::string, Lane, std::less<>> lanes;
  };
  static void drain(AsyncPool& pool, std::shared_ptr<State> state, std::string name);

  AsyncPool& pool_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace wendrel::app
