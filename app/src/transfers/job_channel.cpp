/*
 * Passes jobs and calls for help to workers through two queues under one lock. receive() empties
 * the help queue before it looks at jobs, and close() leaves both queues to be drained.
 */
#include "transfers/job_channel.h"

namespace wendrel::app {

bool may_share_work(const TransportFeatures& connection) { return !connection.prompted_login; }

bool JobChannel::send(TransferJob job) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) return false;
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void JobChannel::ask_help(const std::shared_ptr<SharedWork>& share, std::size_t n) {
  {
    std::lock_guard<std::mutex> g(lock_);
    for (std::size_t i = 0; i < n; ++i) help_.push_back(share);
  }
  ready_.notify_all();
}

std::optional<JobChannel::Item> JobChannel::receive() {
  std::unique_lock<std::mutex> g(lock_);
  // A receiver already notified but not yet running still counts here, so idle() can be higher
  // than the number really free.
  ++waiting_;
  ready_.wait(g, [this] { return !help_.empty() || !queue_.empty() || closed_; });
  --waiting_;
  if (!help_.empty()) {
    Item item{std::nullopt, std::move(help_.front())};
    help_.pop_front();
    return item;
  }
  // The wait ended with both queues empty, so the channel must be closed.
  if (queue_.empty()) return std::nullopt;
  Item item{std::move(queue_.front()), nullptr};
  queue_.pop_front();
  return item;
}

void JobChannel::close() {
  {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool JobChannel::closed() const {
  std::lock_guard<std::mutex> g(lock_);
  return closed_;
}

std::size_t JobChannel::idle() const {
  std::lock_guard<std::mutex> g(lock_);
  return waiting_;
}

}  // namespace wendrel::app
