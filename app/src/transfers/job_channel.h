#pragma once
// The job channel of one session: unbounded, first in first out, many
// senders and many receivers, each job handed to exactly one receiver.
// Closing it (when the session is disconnected) refuses new jobs; receivers
// still get what was queued before, then learn that it is closed.
//
// Beside jobs it carries calls for help of a folder job spread over idle
// workers; they go before waiting jobs, since they belong to a job that
// already runs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "transfers/transfer_job.h"

namespace wendrel::app {

class FolderShare;

class JobChannel {
 public:
  // What a receiver gets: a job, or a folder job's call for help.
  struct Item {
    std::optional<TransferJob> job;
    std::shared_ptr<FolderShare> help;
  };

  // Never blocks; false once the channel is closed (the job is dropped).
  bool send(TransferJob job);
  // Puts n calls for help before the waiting jobs.
  void ask_help(const std::shared_ptr<FolderShare>& share, std::size_t n);
  // Waits without a time-out for the next item; none once the channel is
  // closed and empty.
  std::optional<Item> receive();
  // Refuses further jobs and wakes every waiting receiver.
  void close();
  bool closed() const;
  // Receivers waiting right now.
  std::size_t idle() const;

 private:
  mutable std::mutex lock_;  // guards everything below
  std::condition_variable ready_;
  std::deque<TransferJob> queue_;
  std::deque<std::shared_ptr<FolderShare>> help_;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

}  // namespace wendrel::app
