#include "transfers/job_progress.h"

#include <limits>
#include <thread>

#include "transfers/xfer_event.h"

namespace wendrel::app {
namespace {

using std::chrono::microseconds;

bool cancelled(const JobProgress& p) { return p.cancel && p.cancel->load(); }
bool paused(const JobProgress& p) { return p.transfers && p.transfers->paused.load(); }

// While the session is paused: look again every 120 ms; a cancel ends it.
void wait_out_pause(const JobProgress& p) {
  while (paused(p)) {
    if (cancelled(p)) return;
    p.clock->sleep(kPauseCheck);
  }
}

// Sleeps `wait` in slices of at most 120 ms. A pause holds the count (its time
// does not use up the wait); a cancel ends it with false.
bool paced_wait(const JobProgress& p, microseconds wait) {
  auto deadline = p.clock->now() + wait;
  for (;;) {
    if (cancelled(p)) return false;
    if (paused(p)) {
      auto start = p.clock->now();
      wait_out_pause(p);
      deadline += p.clock->now() - start;
      continue;
    }
    auto left = std::chrono::duration_cast<microseconds>(deadline - p.clock->now());
    if (left.count() <= 0) return true;
    p.clock->sleep(std::min<microseconds>(left, kPauseCheck));
  }
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

const WaitClock& real_wait_clock() {
  static const WaitClock clock{[] { return std::chrono::steady_clock::now(); },
                               [](microseconds d) { std::this_thread::sleep_for(d); }};
  return clock;
}

std::uint64_t pacing_delay_us(std::uint64_t n, std::uint64_t limit_kbs) {
  if (limit_kbs == 0) return 0;
  const std::uint64_t numerator = saturating_mul(n, 1'000'000);
  const std::uint64_t denominator = saturating_mul(limit_kbs, 1024);
  if (numerator < denominator) return 0;
  return numerator / denominator;
}

bool report_transfer_progress(ProgressContext& ctx, std::uint64_t done, std::uint64_t total) {
  JobProgress& p = ctx.progress;
  wait_out_pause(p);
  if (cancelled(p)) return false;
  // A count below the last one means the operation started again (after a
  // reconnect): its bytes move again, so they are paced again.
  if (done < p.last) p.last = 0;
  if (done > p.last) {
    const std::uint64_t limit = p.transfers ? p.transfers->speed_limit.load() : 0;
    if (const std::uint64_t us = pacing_delay_us(done - p.last, limit); us != 0) {
      if (!paced_wait(p, microseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(us, INT64_MAX))))) return false;
    }
    p.last = done;
  }
  const std::uint64_t base = p.job_finished ? p.job_finished->load() : p.base;
  emit_xfer(ctx.emit, xfer_progress(ctx.session, ctx.job, base + done, total == 0 ? 0 : base + total));
  return true;
}

bool report_walk_progress(ProgressContext& ctx, const TreeEvent& event) {
  JobProgress& p = ctx.progress;
  if (const auto* bytes = std::get_if<tree_event::Bytes>(&event)) {
    if (bytes->total != 0) p.file_total = bytes->total;
    return report_transfer_progress(ctx, bytes->done, bytes->total);
  }
  // Every file of a folder job is paced from its own first byte; a finished
  // file's size joins the job's count.
  if (const auto* start = std::get_if<tree_event::FileStart>(&event)) {
    p.last = 0;
    p.file_total = start->size;
  } else if (std::holds_alternative<tree_event::FileDone>(event)) {
    if (p.job_finished) p.job_finished->fetch_add(p.file_total);
    p.base += p.file_total;
    p.file_total = 0;
  }
  wait_out_pause(ctx.progress);
  return !cancelled(ctx.progress);
}

}  // namespace wendrel::app
