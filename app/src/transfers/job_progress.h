#pragma once
// The progress callbacks of a running transfer: where the session-wide pause,
// the job's cancel flag and the speed limit act on it, and where its
// progress is reported as "xfer" "progress" events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "ops/tree_events.h"
#include "sessions/sessions.h"
#include "shell_api.h"

namespace wendrel::app {

// How long the pause is looked at again, and the longest single pacing sleep
// (so a cancel or a pause is seen within this time during pacing too).
inline constexpr std::chrono::milliseconds kPauseCheck{120};

// The clock and the sleep the callbacks wait with; tests give their own.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::microseconds)> sleep;
};
const WaitClock& real_wait_clock();

// The state of one job behind its progress callbacks.
struct JobProgress {
  std::shared_ptr<SessionTransfers> transfers;
  std::shared_ptr<std::atomic<bool>> cancel;
  // The highest byte count of the current file paced so far. A resumed
  // transfer starts at the length already present, a folder job's files
  // each start at 0.
  std::uint64_t last = 0;
  const WaitClock* clock = &real_wait_clock();
  // A folder job reports its own bytes, not its current file's: the sizes of
  // its finished files (added to every count it reports) and the size of the
  // file under way.
  std::uint64_t base = 0;
  std::uint64_t file_total = 0;
  // A folder job spread over several connections counts its finished files
  // here, once for all of them, so each connection reports the job's bytes
  // and not only its own.
  std::shared_ptr<std::atomic<std::uint64_t>> job_finished{};
};

// What both callbacks report with.
struct ProgressContext {
  JobProgress& progress;
  const EmitAll& emit;
  std::uint32_t session = 0;
  std::uint64_t job = 0;
};

// The pacing wait for n new bytes at limit_kbs KiB/s, in whole microseconds
// (0 when no limit or less than 1 µs); saturates instead of overflowing.
std::uint64_t pacing_delay_us(std::uint64_t n, std::uint64_t limit_kbs);

// The ProgressFn of a single-file operation: waits out a pause, stops on
// cancel, paces the new bytes, emits "progress".
bool report_transfer_progress(ProgressContext& ctx, std::uint64_t done, std::uint64_t total);

// The walk callback of the folder walkers: byte reports as above; file start
// and file end only wait out a pause and look at the cancel flag.
bool report_walk_progress(ProgressContext& ctx, const TreeEvent& event);

}  // namespace wendrel::app
