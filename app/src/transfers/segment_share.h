#pragma once
// One large file moved in segments over several connections: the job's
// worker and the idle workers that answer its call for help each take the
// next segment and move it on their own connection, at its own offsets into
// the one file. The job keeps one "started", one outcome and one progress:
// the bytes of every segment are summed and reported through the job's
// progress callback one report at a time, so the pause, the cancel flag and
// the speed limit hold for all segments together.
//
// A segment that fails stops the others (they end at their next report); the
// first error is the job's. What every segment moved is kept, so the job can
// tell which ranges of the file are done.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "ops/segment_plan.h"
#include "transfers/job_channel.h"
#include "transfers/job_progress.h"
#include "transport/partial_ranges.h"
#include "transport/transport.h"

namespace wendrel::app {

class SegmentShare final : public SharedWork {
 public:
  // Moves one segment on a connection, reporting the segment's own bytes.
  using Mover = std::function<Result<std::uint64_t>(Transport&, const ByteRange&, const ProgressFn&)>;

  // ctx reports the job's progress; base is the bytes present before (a
  // resume), total the file's length. uncertain: how many bytes below a
  // segment's reported count may not have reached their place yet when it
  // fails (writes not yet acknowledged).
  SegmentShare(std::vector<ByteRange> segments, ProgressContext& ctx, std::uint64_t base, std::uint64_t total,
               Mover mover, std::uint64_t uncertain = 0);

  bool has_work() const override { return !stop_.load() && next_.load() < segments_.size(); }
  std::optional<CoreError> run_parts(Transport& connection) override;
  // Waits until every segment taken has ended; the job's outcome.
  Status finish();
  // The ranges known to be in place (call after finish).
  std::vector<ByteRange> done_ranges() const;
  std::size_t segment_count() const { return segments_.size(); }

 private:
  bool report(std::size_t segment, std::uint64_t done);
  void record(const CoreError& err);

  const std::vector<ByteRange> segments_;
  ProgressContext& ctx_;
  const std::uint64_t base_;
  const std::uint64_t total_;
  const Mover mover_;
  const std::uint64_t uncertain_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;  // guards everything below, and ctx_ while reporting
  std::condition_variable ended_;
  std::vector<std::uint64_t> moved_;  // per segment: the highest count reported
  std::vector<bool> whole_;           // per segment: ended successfully
  std::uint64_t sum_ = 0;
  std::size_t active_ = 0;
  std::optional<CoreError> error_;
  bool cancelled_ = false;
};

}  // namespace wendrel::app
