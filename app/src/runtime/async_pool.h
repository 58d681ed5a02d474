#pragma once
// The async runtime of the task commands: an elastic pool. A task never waits
// for a free worker: when every worker is busy (a connect waiting 45 s, a
// drag-out held for a whole drag) a new one starts; idle workers end after a
// while. Tasks run with the failure reporter around them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace wendrel::app {

class AsyncPool {
 public:
  explicit AsyncPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~AsyncPool();  // waits for running tasks
  AsyncPool(const AsyncPool&) = delete;
  AsyncPool& operator=(const AsyncPool&) = delete;

  void spawn(std::function<void()> task);

  std::size_t worker_count() const;

 private:
  void worker();
  // Joins the threads of workers that have ended; called with lock_ held.
  void join_finished_locked();

  mutable std::mutex lock_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  // Every worker's thread is joined once it has ended, so none is still
  // running its exit (thread-local clean-up) when the pool is gone.
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::chrono::milliseconds idle_timeout_;
};

// The process's one pool.
AsyncPool& async_runtime();

}  // namespace wendrel::app
