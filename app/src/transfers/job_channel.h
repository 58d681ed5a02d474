#pragma once
// The job channel of one session: unbounded, first in first out, many
// senders and many receivers, each job handed to exactly one receiver.
// Closing it (when the session is disconnected) refuses new jobs; receivers
// still get what was queued before, then learn that it is closed.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "transfers/transfer_job.h"

namespace wendrel::app {

class JobChannel {
 public:
  // Never blocks; false once the channel is closed (the job is dropped).
  bool send(TransferJob job);
  // Waits without a time-out for the next job; none once the channel is
  // closed and empty.
  std::optional<TransferJob> receive();
  // Refuses further jobs and wakes every waiting receiver.
  void close();
  bool closed() const;
  std::size_t queued() const;

 private:
  mutable std::mutex lock_;  // guards queue_ and closed_
  std::condition_variable ready_;
  std::deque<TransferJob> queue_;
  bool closed_ = false;
};

}  // namespace wendrel::app
