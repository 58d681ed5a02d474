/*
 * Works out which byte ranges of a file are to move. segment_piece picks a piece size and
 * cut_segments divides the missing ranges by it; a download first takes off what a matching kept
 * record already covers. After a failure record_after adds the arrived ranges to the plan's
 * record, which can then serve as the kept record of the next plan_download.
 */
#include "ops/segment_plan.h"

#include <algorithm>
#include <numeric>

namespace wendrel {
namespace {

std::uint64_t total_of(const std::vector<ByteRange>& ranges) {
  return std::accumulate(ranges.begin(), ranges.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const ByteRange& r) { return sum + (r.end - r.begin); });
}

}  // namespace

std::vector<ByteRange> cut_segments(const std::vector<ByteRange>& missing, std::uint64_t piece) {
  piece = std::max<std::uint64_t>(piece, 1);
  std::vector<ByteRange> out;
  for (const ByteRange& r : missing) {
    const std::uint64_t len = r.end - r.begin;
    // Even pieces, so that no tiny segment is left at the end of a range.
    const std::uint64_t n = std::max<std::uint64_t>(1, (len + piece / 2) / piece);
    // Each end is computed like the next begin, so pieces neither overlap nor leave gaps: 20 MiB
    // at 8 MiB pieces gives n = 3, about 6.7 MiB each. An empty range still gives one empty
    // segment.
    for (std::uint64_t i = 0; i < n; ++i) out.push_back({r.begin + len * i / n, r.begin + len * (i + 1) / n});
  }
  return out;
}

std::uint64_t segment_piece(std::uint64_t size, std::uint64_t connections) {
  constexpr std::uint64_t kMiB = 1ULL << 20;
  // For 4 connections, 256 MiB gives 16 MiB, while 100 MiB gives 6.25 MiB and is raised to 8.
  const std::uint64_t want = size / (4 * std::max<std::uint64_t>(connections, 1));
  return std::clamp<std::uint64_t>(want, 8 * kMiB, 64 * kMiB);
}

SegmentPlan plan_download(const RemoteFileInfo& info, const std::optional<PartialRecord>& kept,
                          std::uint64_t connections) {
  SegmentPlan plan;
  // A file without a time is recorded with -1, as uploads are.
  plan.record = {info.size, info.mtime.value_or(-1), {}};
  // Bytes of another version of the file are no part of this one.
  if (kept && kept->size == plan.record.size && kept->mtime == plan.record.mtime) plan.record = *kept;
  const auto missing = missing_ranges(plan.record.done, info.size);
  plan.present = info.size - total_of(missing);
  plan.segments = cut_segments(missing, segment_piece(info.size, connections));
  return plan;
}

SegmentPlan plan_upload(std::uint64_t size, std::uint64_t connections) {
  SegmentPlan plan;
  plan.record = {size, -1, {}};
  plan.segments = cut_segments({{0, size}}, segment_piece(size, connections));
  return plan;
}

PartialRecord record_after(const SegmentPlan& plan, const std::vector<ByteRange>& arrived) {
  PartialRecord record = plan.record;
  for (const ByteRange& r : arrived) record.done.push_back(r);
  record.done = merge_ranges(std::move(record.done));
  return record;
}

}  // namespace wendrel
