#include "runtime/async_pool.h"

#include <thread>

#include "runtime/failure.h"

namespace wendrel::app {

AsyncPool::AsyncPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

AsyncPool::~AsyncPool() {
  std::unique_lock lock(lock_);
  stopping_ = true;
  wake_.notify_all();
  drained_.wait(lock, [&] { return workers_ == 0; });
  join_finished_locked();
}

void AsyncPool::join_finished_locked() {
  for (const auto& id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    // The worker has given up the lock for good; only its exit is left.
    it->second.join();
    threads_.erase(it);
  }
  finished_.clear();
}

void AsyncPool::spawn(std::function<void()> task) {
  std::lock_guard lock(lock_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  join_finished_locked();
  ++workers_;
  // The new worker needs lock_ to start, so it is registered before it can end.
  std::thread t([this] { worker(); });
  const auto id = t.get_id();
  threads_.emplace(id, std::move(t));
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
    task = nullptr;
    lock.lock();
  }
  --workers_;
  finished_.push_back(std::this_thread::get_id());
  drained_.notify_all();
}

AsyncPool& async_runtime() {
  // Never destroyed: tasks may still run while the process exits.
  static AsyncPool* pool = new AsyncPool();
  return *pool;
}

}  // namespace wendrel::app
