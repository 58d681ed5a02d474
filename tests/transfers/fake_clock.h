#pragma once
// A clock that only moves when something sleeps on it, and that records every
// sleep: the transfer callbacks' waits can then be checked exactly and take
// no real time. `on_sleep` runs before each recorded sleep (to press pause or
// cancel in the middle of a wait).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "transfers/job_progress.h"

namespace wendrel::app::xfer_test {

class FakeClock {
 public:
  FakeClock()
      : clock_{[this] {
                 std::lock_guard<std::mutex> g(mu_);
                 return now_;
               },
               [this](std::chrono::microseconds d) {
                 std::function<void(std::size_t)> hook;
                 std::size_t n = 0;
                 {
                   std::lock_guard<std::mutex> g(mu_);
                   sleeps_.push_back(d);
                   now_ += d;
                   hook = on_sleep;
                   n = sleeps_.size();
                 }
                 if (hook) hook(n);
               }} {}

  const WaitClock* clock() const { return &clock_; }
  std::vector<std::chrono::microseconds> sleeps() const {
    std::lock_guard<std::mutex> g(mu_);
    return sleeps_;
  }
  std::int64_t total_us() const {
    std::int64_t t = 0;
    for (auto d : sleeps()) t += d.count();
    return t;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    sleeps_.clear();
  }
  // Called with the number of sleeps so far, after each sleep is recorded.
  std::function<void(std::size_t)> on_sleep;

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::microseconds> sleeps_;
  WaitClock clock_;
};

}  // namespace wendrel::app::xfer_test
