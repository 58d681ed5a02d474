/*
 * Runs queued tasks on detached threads that start on demand and end after idling for
 * idle_timeout_. spawn and the workers share the queue and counters under lock_, and the
 * destructor waits for the last worker to leave.
 */
#include "async_pool.h"

#include <thread>

#include "failure.h"

namespace wendrel::app {

AsyncPool::AsyncPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

AsyncPool::~AsyncPool() {
  std::unique_lock lock(lock_);
  stopping_ = true;
  wake_.notify_all();
  drained_.wait(lock, [&] { return workers_ == 0; });
}

void AsyncPool::spawn(std::function<void()> task) {
  std::lock_guard lock(lock_);
  queue_.push_back(std::move(task));
  // A notified worker counts as idle until it runs, hence the comparison with the queue's length:
  // one idle worker and two queued tasks start another thread.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  ++workers_;
  std::thread([this] { worker(); }).detach();
}

std::size_t AsyncPool::worker_count() const {
  std::lock_guard lock(lock_);
  return workers_;
}

void AsyncPool::worker() {
  set_thread_name("wendrel-task");
  std::unique_lock lock(lock_);
  for (;;) {
    if (queue_.empty()) {
      // Checked only with an empty queue, so tasks already queued still run.
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(task);
    // Destroys the captures while unlocked; a destructor among them that calls spawn would
    // otherwise deadlock.
    task = nullptr;
    lock.lock();
  }
  --workers_;
  drained_.notify_all();
}

AsyncPool& async_runtime() {
  // Never destroyed: tasks may still run while the process exits.
  static AsyncPool* pool = new AsyncPool();
  return *pool;
}

}  // namespace wendrel::app
