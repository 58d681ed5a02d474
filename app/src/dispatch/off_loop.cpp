#include "dispatch/off_loop.h"

#include <array>

#include "runtime/async_pool.h"
#include "runtime/failure.h"

namespace wendrel::app {

bool runs_off_loop(std::string_view name) {
  // D-Bus (notify, reveal_path), child processes (reveal_path,
  // open_ssh_terminal), a tree of any size (local_delete), fsync
  // (known_hosts_remove, save_prefs).
  static constexpr std::array<std::string_view, 6> kNames = {"notify",       "reveal_path",        "open_ssh_terminal",
                                                             "local_delete", "known_hosts_remove", "save_prefs"};
  for (auto n : kNames)
    if (n == name) return true;
  return false;
}

OffLoopLanes::OffLoopLanes(AsyncPool& pool) : pool_(pool) {}

std::size_t task_concurrency(std::string_view name) { return name == "list_local" ? 6 : 0; }

void OffLoopLanes::run(const std::string& name, std::function<void()> work, std::size_t width) {
  {
    std::lock_guard guard(state_->lock);
    Lane& lane = state_->lanes[name];
    lane.queue.push_back(std::move(work));
    if (lane.running >= width) return;
    ++lane.running;
  }
  AsyncPool& pool = pool_;
  pool.spawn([&pool, state = state_, name] { drain(pool, state, name); });
}

void OffLoopLanes::drain(AsyncPool&, std::shared_ptr<State> state, std::string name) {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(state->lock);
      Lane& lane = state->lanes[name];
      if (lane.queue.empty()) {
        --lane.running;
        return;
      }
      work = std::move(lane.queue.front());
      lane.queue.pop_front();
    }
    run_guarded(work);
  }
}

}  // namespace wendrel::app
