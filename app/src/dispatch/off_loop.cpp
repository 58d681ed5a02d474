/*
 * Runs queued work in per-name lanes, each emptied by at most the given number of pool tasks. With
 * width 1, a second call only joins the queue, and the task already running picks it up.
 */
#include "dispatch/off_loop.h"

#include "runtime/async_pool.h"
#include "runtime/failure.h"

namespace wendrel::app {

OffLoopLanes::OffLoopLanes(AsyncPool& pool) : pool_(pool) {}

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
      // Checked and counted down under one lock, so work queued meanwhile is never left without a
      // task.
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
