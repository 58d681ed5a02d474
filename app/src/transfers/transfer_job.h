#pragma once
// One queued transfer, moved through the session's job channel to the worker
// that runs it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "transport/transfer_options.h"

namespace wendrel::app {

struct TransferJob {
  std::uint64_t id = 0;                       // per session, from 1, never reused
  std::string name;                           // display name, echoed in the xfer events
  std::string local;                          // local file or folder
  std::string remote;                         // remote file or folder
  bool upload = false;                        // true: local to remote
  bool is_dir = false;                        // a folder transfer (tree walk)
  std::int32_t overwrite = 0;                 // folder jobs: 1 skip existing, 2 only newer, else overwrite
  bool resume = false;                        // file jobs: continue a partial file
  std::string claim;                          // file jobs: what the failed attempt left (see FileTransfer)
  std::shared_ptr<std::atomic<bool>> cancel;  // the same flag the session's cancel_flags holds
  bool move = false;                          // delete the sources that arrived whole once the copy is done
  TransferOptions options{};                  // the preferences' part, read when the job starts
};

}  // namespace wendrel::app
