#pragma once
// The job channel of one session: unbounded, first in first out, many
// senders and many receivers, each job handed to exactly one receiver.
// Closing it (when the session is disconnected) refuses new jobs; receivers
// still get what was queued before, then learn that it is closed.
//
// Beside jobs it carries calls for help of a job spread over idle workers;
// they go before waiting jobs, since they belong to a job that already runs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "transfers/transfer_job.h"
#include "transport/transport.h"

namespace wendrel::app {

// Work of a running job that idle workers can take parts of, each on its
// own connection (a folder job's sub-folders, a large file's segments).
class SharedWork {
 public:
  SharedWork() = default;
  SharedWork(const SharedWork&) = delete;
  SharedWork& operator=(const SharedWork&) = delete;
  virtual ~SharedWork() = default;
  // Whether a part is still waiting to be taken.
  virtual bool has_work() const = 0;
  // Takes parts until none is left (or the job stopped) and runs them on this
  // connection. Answers the error of the last part it ran, if any, so a
  // helper knows whether to release its connection.
  virtual std::optional<CoreError> run_parts(Transport& connection) = 0;
};

// Whether idle workers may help a job that runs on `connection`, each
// logging in with the session's settings: not when its login answered
// prompts (a one-time code, say), which every helper would send again and
// have refused; such a job runs on its one connection.
bool may_share_work(const TransportFeatures& connection);

class JobChannel {
 public:
  // What a receiver gets: a job, or a folder job's call for help.
  struct Item {
    std::optional<TransferJob> job;
    std::shared_ptr<SharedWork> help;
  };

  // Never blocks; false once the channel is closed (the job is dropped).
  bool send(TransferJob job);
  // Puts n calls for help before the waiting jobs.
  void ask_help(const std::shared_ptr<SharedWork>& share, std::size_t n);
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
  std::deque<std::shared_ptr<SharedWork>> help_;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

}  // namespace wendrel::app
