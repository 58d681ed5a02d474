#pragma once
// The body of one transfer worker thread of a session: takes one job at a
// time from the session's channel, runs it on a connection of its own (made
// from a copy of the session's settings, and made again when they changed),
// and reports only through "xfer" events.

#include <cstdint>
#include <memory>

#include "sessions/sessions.h"
#include "shell_api.h"
#include "transfers/job_channel.h"
#include "transfers/job_progress.h"

namespace wendrel::app {

// The most workers a session runs, whatever max_parallel says.
inline constexpr std::uint64_t kMaxWorkers = 16;

// The wanted number of workers: max_parallel, 2 when never set, at most 16.
std::uint64_t worker_limit(const SessionTransfers& transfers);

// Lowers `workers` by one when this worker may retire: more workers than the
// limit and at least two. A compare-and-swap, so two workers checking at once
// never both retire past the limit and no session loses its last worker.
bool try_retire(SessionTransfers& transfers);

// Runs jobs until the worker retires or the channel is closed and drained;
// lowers `workers` by one as it ends (also when a failure escapes).
void run_transfer_worker(EmitAll emit, std::shared_ptr<SessionTransfers> transfers,
                         std::shared_ptr<JobChannel> receiver, const WaitClock* clock = &real_wait_clock());

}  // namespace wendrel::app
