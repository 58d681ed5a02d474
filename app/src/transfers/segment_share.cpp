#include "transfers/segment_share.h"

#include <algorithm>

namespace wendrel::app {

SegmentShare::SegmentShare(std::vector<ByteRange> segments, ProgressContext& ctx, std::uint64_t base,
                           std::uint64_t total, Mover mover, std::uint64_t uncertain)
    : segments_(std::move(segments)),
      ctx_(ctx),
      base_(base),
      total_(total),
      mover_(std::move(mover)),
      uncertain_(uncertain),
      moved_(segments_.size(), 0),
      whole_(segments_.size(), false) {}

bool SegmentShare::report(std::size_t segment, std::uint64_t done) {
  if (stop_.load()) return false;
  std::lock_guard<std::mutex> g(lock_);
  // A segment repeated after a reconnect counts again from 0: its bytes go to
  // the same place, so the sum keeps the highest count.
  if (done > moved_[segment]) {
    sum_ += done - moved_[segment];
    moved_[segment] = done;
  }
  if (stop_.load()) return false;
  return report_transfer_progress(ctx_, base_ + sum_, total_);
}

void SegmentShare::record(const CoreError& err) {
  std::lock_guard<std::mutex> g(lock_);
  if (err.kind() == ErrorKind::Cancelled) {
    cancelled_ = true;
  } else if (!error_) {
    error_ = err;
  }
  stop_.store(true);
}

std::optional<CoreError> SegmentShare::run_parts(Transport& connection) {
  std::optional<CoreError> last;
  for (;;) {
    std::size_t i = 0;
    {
      // Taken under the lock that finish() stops the share with, so no
      // segment starts once the job's worker has stopped waiting.
      std::lock_guard<std::mutex> g(lock_);
      if (stop_.load()) return last;
      ++active_;
      i = next_.fetch_add(1);
    }
    // However the segment ends, the job's worker must not wait for it for ever.
    struct Ended {
      SegmentShare& share;
      ~Ended() {
        {
          std::lock_guard<std::mutex> g(share.lock_);
          --share.active_;
        }
        share.ended_.notify_all();
      }
    } ended{*this};
    if (i >= segments_.size()) return last;
    try {
      ProgressFn progress = [this, i](std::uint64_t done, std::uint64_t) { return report(i, done); };
      Result<std::uint64_t> r = mover_(connection, segments_[i], progress);
      if (r.ok()) {
        std::lock_guard<std::mutex> g(lock_);
        whole_[i] = true;
      } else {
        last = r.error();
        record(r.error());
      }
    } catch (...) {
      record(CoreError::io_message("transfer worker stopped"));
      throw;
    }
  }
}

Status SegmentShare::finish() {
  std::unique_lock<std::mutex> g(lock_);
  ended_.wait(g, [this] { return active_ == 0; });
  // No segment is taken from now on, also not by a late call for help.
  stop_.store(true);
  if (error_) return *error_;
  if (cancelled_ || (ctx_.progress.cancel && ctx_.progress.cancel->load())) return CoreError::cancelled();
  return ok_status();
}

std::vector<ByteRange> SegmentShare::done_ranges() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<ByteRange> done;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const ByteRange& s = segments_[i];
    std::uint64_t len = s.end - s.begin;
    if (!whole_[i]) len = moved_[i] > uncertain_ ? std::min(len, moved_[i] - uncertain_) : 0;
    if (len > 0) done.push_back({s.begin, s.begin + len});
  }
  return merge_ranges(std::move(done));
}

}  // namespace wendrel::app
