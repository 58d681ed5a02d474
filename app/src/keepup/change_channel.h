#pragma once
// The unbounded channel from the keep-up's watcher to its thread. Each
// message is the paths of one watcher event, or word that changes were lost.
// The channel closes when its one sender (owned by the watcher's handler)
// goes, which is how the thread learns that its keep-up has ended.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wendrel::app {

struct ChangeMessage {
  std::vector<std::string> paths;
  bool overflow = false;
};

class ChangeChannel {
 public:
  void send(ChangeMessage message) {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(std::move(message));
    ready_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
    ready_.notify_all();
  }
  // The next message; nothing once the channel is closed and empty.
  std::optional<ChangeMessage> receive() {
    std::unique_lock<std::mutex> lk(lock_);
    ready_.wait(lk, [&] { return !queue_.empty() || closed_; });
    return take_locked();
  }
  // The next message if one arrives before the deadline (one already waiting
  // is taken even when the deadline has passed).
  std::optional<ChangeMessage> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(lock_);
    ready_.wait_until(lk, deadline, [&] { return !queue_.empty() || closed_; });
    return take_locked();
  }

 private:
  std::optional<ChangeMessage> take_locked() {
    if (queue_.empty()) return std::nullopt;
    ChangeMessage m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }
  std::mutex lock_;  // guards queue_ and closed_
  std::condition_variable ready_;
  std::deque<ChangeMessage> queue_;
  bool closed_ = false;
};

// The sending end: closes the channel when it goes.
struct ChangeSender {
  std::shared_ptr<ChangeChannel> channel;
  ~ChangeSender() {
    if (channel) channel->close();
  }
};

}  // namespace wendrel::app
