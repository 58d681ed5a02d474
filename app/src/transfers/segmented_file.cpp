#include "transfers/segmented_file.h"

#include <memory>

#include "ops/segment_plan.h"
#include "transfers/segment_share.h"
#include "transfers/transfer_worker.h"
#include "transport/local_file.h"

namespace wendrel::app {
namespace {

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
  std::optional<PartialRecord> kept;
  std::optional<CoreError> failed;
  std::optional<LocalDownload> out = [&]() -> std::optional<LocalDownload> {
    if (job.resume) {
      PartialRecord found;
      auto resumed = LocalDownload::resume_ranges(job.local, found);
      if (resumed) kept = found;
      return resumed;
    }
    auto started = LocalDownload::start(job.local, false);
    if (started) return std::optional<LocalDownload>(std::move(started).value());
    failed = started.error();
    return std::nullopt;
  }();
  if (failed) return Result<std::uint64_t>(*failed);
  if (!out) return std::nullopt;  // no record of ranges: the plain resume at the file's length
  const SegmentPlan plan = plan_download(*info, kept, worker_limit(run.transfers));
  run.ctx.progress.last = plan.present;  // the bytes present are not paced again
  LocalFile& file = out->file();
  const std::string remote = job.remote;
  auto share = std::make_shared<SegmentShare>(plan.segments, run.ctx, plan.present, info->size,
                                              [&file, remote](Transport& c, const ByteRange& r, const ProgressFn& p) {
                                                return c.read_range(remote, file, r.begin, r.end - r.begin, p);
                                              });
  Status moved = run_share(conn, run, share);
  // A partial file kept from a longer version of the file ends at this one's length.
  if (moved.ok() && job.resume) moved = file.truncate(info->size);
  if (moved.ok()) moved = out->finish(info->mtime);
  if (moved.ok()) return Result<std::uint64_t>(info->size);
  // A cancel keeps nothing (a resumed partial file included); anything else
  // keeps what arrived, with the record of its ranges.
  if (moved.error().kind() == ErrorKind::Cancelled) out->failed(moved.error());
  else out->keep_ranges(record_after(plan, share->done_ranges()));
  return Result<std::uint64_t>(std::move(moved).error());
}

std::optional<Result<std::uint64_t>> upload(Transport& conn, const SegmentedRun& run) {
  const TransferJob& job = run.job;
  // A resumed upload continues the target at its length, and one that is not
  // atomic writes the target itself: both stay one stream, so the server's
  // file is always a prefix of the local one.
  if (job.resume || !job.options.atomic_uploads) return std::nullopt;
  std::optional<LocalFile::Info> local;
  if (auto in = LocalFile::open_read(job.local))
    if (auto li = in->info()) local = *li;
  if (!local || local->size < kSegmentedMin) return std::nullopt;
  auto up = conn.begin_ranged_upload(job.remote, job.options);
  if (!up) return Result<std::uint64_t>(std::move(up).error());
  const std::string source = job.local;
  const std::string into = up->write_to;
  auto share = std::make_shared<SegmentShare>(
      plan_upload(local->size, worker_limit(run.transfers)).segments, run.ctx, 0, local->size,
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
