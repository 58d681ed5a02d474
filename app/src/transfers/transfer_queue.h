#pragma once
// The five commands that feed and steer a session's transfer queue. All run
// inline and return at once; bytes move on the worker threads, and what
// becomes of a job arrives as "xfer" events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/reply.h"
#include "sessions/sessions.h"
#include "shell_api.h"
#include "transfers/job_progress.h"

namespace wendrel::app {

struct EnqueueArgs {
  std::uint32_t session_id = 0;
  bool upload = false;
  bool is_dir = false;
  std::string name;
  std::string local;
  std::string remote;
  std::optional<std::int32_t> overwrite;    // none: 0
  std::optional<bool> resume;               // none: false
  std::optional<std::string> partial;       // the failed attempt's claim, handed back by a retry
  std::optional<bool> move = std::nullopt;  // none: false
};

// One item of a selection queued in one call: the items share the session,
// the direction and the move flag.
struct EnqueueItem {
  bool is_dir = false;
  std::string name;
  std::string local;
  std::string remote;
  std::int32_t overwrite = 0;
};

struct EnqueueBatchArgs {
  std::uint32_t session_id = 0;
  bool upload = false;
  bool move = false;
  std::vector<EnqueueItem> items;
};

// Starts one thread running the body; throws std::system_error when the
// system refuses. The default starts a detached thread.
using ThreadStarter = std::function<void(std::function<void()>)>;
void start_detached_thread(std::function<void()> body);

// enqueue: queues the job and starts workers up to the session's limit;
// answers the transfer id, or "not connected" / "transfer worker stopped".
Reply enqueue(Sessions& sessions, const EmitAll& emit, const EnqueueArgs& args,
              const ThreadStarter& start = start_detached_thread, const WaitClock* clock = &real_wait_clock());

// enqueue_batch: queues the items in their order as enqueue does one, and
// starts workers once; answers their ids in the same order. A queue closed
// part-way (the session disconnecting) answers the ids of the items queued
// before it; none queued answers "not connected" / "transfer worker stopped".
// A whole selection costs the window one call instead of one per item.
Reply enqueue_batch(Sessions& sessions, const EmitAll& emit, const EnqueueBatchArgs& args,
                    const ThreadStarter& start = start_detached_thread, const WaitClock* clock = &real_wait_clock());

// The items of enqueue_batch from its decoded record "EnqueueItems".
std::vector<EnqueueItem> enqueue_items_of(const nlohmann::json& decoded);

// cancel_transfer: sets the job's cancel flag when the job is queued or running.
void cancel_transfer(Sessions& sessions, std::uint32_t session_id, std::uint64_t id);

// set_max_parallel: stores at least 1 as the default for new sessions and
// into every open session.
void set_max_parallel(Sessions& sessions, std::uint32_t n);
// How many jobs are queued or running, in the open sessions and in sessions
// closed while they had jobs (their workers still run what was queued).
std::size_t running_transfer_count();

// set_speed_limit / set_paused: store the value into every open session.
void set_speed_limit(Sessions& sessions, std::uint64_t kbs);
void set_paused(Sessions& sessions, bool paused);

// Closes the session's queue (on disconnect): nothing more is queued, and
// the workers run what is waiting and end, releasing their connections.
void close_transfer_queue(SessionTransfers& transfers);

}  // namespace wendrel::app
