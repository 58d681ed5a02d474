#include "transfers/job_channel.h"

namespace wendrel::app {

bool JobChannel::send(TransferJob job) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) return false;
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

std::optional<TransferJob> JobChannel::receive() {
  std::unique_lock<std::mutex> g(lock_);
  ready_.wait(g, [this] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  TransferJob job = std::move(queue_.front());
  queue_.pop_front();
  return job;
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

std::size_t JobChannel::queued() const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size();
}

}  // namespace wendrel::app
