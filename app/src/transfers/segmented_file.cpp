#include "transfers/segmented_file.h"

#include <memory>
#include <numeric>

#include "base/settings.h"
#include "transfers/segment_share.h"
#include "transfers/transfer_worker.h"
#include "transport/local_file.h"

namespace wendrel::app {
namespace {

// Below a failed upload segment's reported count, the bytes the server may
// not have acknowledged yet (the writes kept in flight, and a block).
constexpr std::uint64_t kUnacknowledged = 3ULL << 20;

std::uint64_t total_of(const std::vector<ByteRange>& ranges) {
  return std::accumulate(ranges.begin(), ranges.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const ByteRange& r) { return sum + (r.end - r.begin); });
}

// Runs the segments on this connection and on the idle workers that answer
// the call for help; the share's outcome.
Status run_share(Transport& conn, const SegmentedRun& run, const std::shared_ptr<SegmentShare>& share) {
  const std::uint64_t helpers = worker_limit(run.transfers) - 1;
  run.channel.ask_help(share, std::min<std::uint64_t>(helpers, share->segment_count() - 1));
  (void)share->run_parts(conn);
  return share->finish();
}

std::optional<Result<std::uint64_t>> download(Transport& conn, const SegmentedRun& run) {
  const TransferJob& job = run.job;
  auto info = conn.file_info(job.remote);
  if (!info || info->size < kSegmentedMin) return std::nullopt;
  const PartialRecord fresh{info->size, info->mtime.value_or(-1), {}};
  PartialRecord record = fresh;
  std::optional<CoreError> failed;
  std::optional<LocalDownload> out = [&]() -> std::optional<LocalDownload> {
    if (job.resume) return LocalDownload::resume_ranges(job.local, record);
    auto started = LocalDownload::start(job.local, false);
    if (started) return std::optional<LocalDownload>(std::move(started).value());
    failed = started.error();
    return std::nullopt;
  }();
  if (failed) return Result<std::uint64_t>(*failed);
  if (!out) return std::nullopt;  // no record of ranges: the plain resume at the file's length
  // Bytes of another version of the file are no part of this one.
  if (record.size != fresh.size || record.mtime != fresh.mtime) record = fresh;
  const auto missing = missing_ranges(record.done, info->size);
  const std::uint64_t present = info->size - total_of(missing);
  run.ctx.progress.last = present;  // the bytes present are not paced again
  LocalFile& file = out->file();
  const std::string remote = job.remote;
  auto share = std::make_shared<SegmentShare>(
      cut_segments(missing, segment_piece(info->size, worker_limit(run.transfers))), run.ctx, present, info->size,
      [&file, remote](Transport& c, const ByteRange& r, const ProgressFn& p) {
        return c.read_range(remote, file, r.begin, r.end - r.begin, p);
      });
  Status moved = run_share(conn, run, share);
  // A partial file kept from a longer version of the file ends at this one's length.
  if (moved.ok() && job.resume) moved = file.truncate(info->size);
  if (moved.ok()) moved = out->finish(info->mtime);
  if (moved.ok()) return Result<std::uint64_t>(info->size);
  // A cancel drops a fresh temporary; anything else keeps what arrived, and a
  // resumed partial file stays in any case, so its record must be right.
  if (job.resume || moved.error().kind() != ErrorKind::Cancelled) {
    std::vector<ByteRange> done = record.done;
    for (const ByteRange& r : share->done_ranges()) done.push_back(r);
    record.done = merge_ranges(std::move(done));
    out->keep_ranges(record);
  }
  return Result<std::uint64_t>(std::move(moved).error());
}

std::optional<Result<std::uint64_t>> upload(Transport& conn, const SegmentedRun& run) {
  const TransferJob& job = run.job;
  // A resumed upload continues the target at its length, and one that is not
  // atomic writes the target itself: both stay one stream, so the server's
  // file is always a prefix of the local one.
  if (job.resume || !g_atomic_uploads.load(std::memory_order_relaxed)) return std::nullopt;
  std::optional<LocalFile::Info> local;
  if (auto in = LocalFile::open_read(job.local))
    if (auto li = in->info()) local = *li;
  if (!local || local->size < kSegmentedMin) return std::nullopt;
  auto up = conn.begin_ranged_upload(job.remote);
  if (!up) return Result<std::uint64_t>(std::move(up).error());
  const std::string source = job.local;
  const std::string into = up->write_to;
  auto share = std::make_shared<SegmentShare>(
      cut_segments({{0, local->size}}, segment_piece(local->size, worker_limit(run.transfers))), run.ctx, 0,
      local->size,
      [source, into](Transport& c, const ByteRange& r, const ProgressFn& p) {
        return c.write_range(source, into, r.begin, r.end - r.begin, p);
      },
      kUnacknowledged);
  Status moved = run_share(conn, run, share);
  if (!moved.ok()) {
    // Only a partial copy is in the temporary: the target is untouched.
    conn.drop_ranged_upload(*up);
    return Result<std::uint64_t>(std::move(moved).error());
  }
  // A failed rename says itself where the new file is left.
  WENDREL_TRY(conn.finish_ranged_upload(*up, local->mtime_sec));
  return Result<std::uint64_t>(local->size);
}

}  // namespace

std::optional<Result<std::uint64_t>> run_segmented(Transport& conn, const SegmentedRun& run) {
  const TransportFeatures features = conn.features();
  if (run.job.is_dir || !features.ranges || !may_share_work(features) || worker_limit(run.transfers) < 2)
    return std::nullopt;
  return run.job.upload ? upload(conn, run) : download(conn, run);
}

}  // namespace wendrel::app
