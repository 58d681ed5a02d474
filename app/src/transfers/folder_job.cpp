#include "transfers/folder_job.h"

#include <algorithm>

#include "ops/local_fs.h"
#include "ops/tree_copy.h"
#include "ops/walkers.h"
#include "prefs/prefs.h"
#include "transfers/folder_share.h"
#include "transfers/source_count.h"
#include "transfers/transfer_worker.h"
#include "transfers/xfer_event.h"

namespace wendrel::app {
namespace {

// What a spread job hands out: the sub-folders of its top folder, and the
// top folder's files the overwrite mode copies.
struct TopParts {
  std::vector<FolderShare::Part> folders;
  std::vector<FolderShare::File> files;
  std::size_t size() const { return folders.size() + files.size(); }
};

// The parts of the job's top folder; none when the folder cannot be read
// here or holds an entry the plain walk must report (a name it would
// refuse, a special file): the plain walk then runs and reports it.
std::optional<TopParts> top_parts(Transport& conn, const TransferJob& job, const MaskList& masks, OverwriteMode mode) {
  TopParts parts;
  // Any entry the walk would skip or report sends the job to the plain walk.
  WalkSkips skips;
  bool reported = false;
  const TreeCallback report = [&](const TreeEvent&) {
    reported = true;
    return true;
  };
  Status walked = ok_status();
  if (job.upload) {
    // Skip-existing and only-newer compare with what the folder holds; the
    // folder is made first, as the walk makes it, since it may be new.
    std::vector<FileEntry> listing;
    if (mode != OverwriteMode::Overwrite) {
      (void)conn.mkdir(job.remote);
      auto listed = conn.list(job.remote);
      if (!listed) return std::nullopt;
      listing = std::move(listed).value();
    }
    walked = for_each_upload_step(
        job.local, job.remote, masks,
        [&](const UploadStep& step) -> Status {
          if (step.entry.is_folder) parts.folders.push_back({step.local_path, step.remote_child});
          else if (upload_wanted(mode, step.entry, find_remote_file(listing, step.entry.name)))
            parts.files.push_back({step.local_path, step.remote_child, step.entry.size, step.entry.mtime});
          return ok_status();
        },
        skips, &report, conn.features());
  } else {
    walked = for_each_download_step(
        conn, job.remote, job.local, masks,
        [&](const DownloadStep& step) -> Status {
          if (step.entry.is_dir) parts.folders.push_back({step.local_path, step.remote_child});
          else if (download_wanted(mode, step.entry, stat_local(step.local_path)))
            parts.files.push_back({step.local_path, step.remote_child, step.entry.size, step.entry.mtime});
          return ok_status();
        },
        skips, &report);
  }
  if (!walked.ok() || skips.count > 0 || reported) return std::nullopt;
  return parts;
}

// The job's worker copies the top folder's files while idle workers take
// the sub-folders (then top files too); it then takes what is left.
Result<std::uint64_t> run_spread(Transport& conn, const FolderRun& run, const MaskList& masks, OverwriteMode mode,
                                 TopParts parts, std::uint64_t& copied, const std::shared_ptr<MoveRecord>& record,
                                 WalkSkips& notes) {
  const TransferJob& job = run.job;
  if (job.upload) (void)conn.mkdir(job.remote);  // the parts' folders go inside it
  else WENDREL_TRY(create_local_folders(job.local));
  auto share =
      std::make_shared<FolderShare>(FolderShare::Job{run.emit, run.transfers, job.cancel, run.transfers->session_id,
                                                     job.id, job.upload, masks, mode, run.clock, record, job.options},
                                    std::move(parts.folders), std::move(parts.files));
  // Every other worker of the session is asked, not only those idle right
  // now: a worker that is just ending its last job (or still starting) takes
  // its call as soon as it is free, before any waiting job. A call that
  // arrives after the parts are all taken is passed over at once.
  const std::size_t helpers = static_cast<std::size_t>(worker_limit(*run.transfers) - 1);
  run.channel.ask_help(share, std::min(helpers, share->part_count() - 1));
  (void)share->run_files(conn);
  (void)share->run_parts(conn);
  Status done = share->finish();
  notes.merge(share->take_notes());
  copied = share->copied();
  // The connections' last counts may come in any order: the job's own count
  // comes last, so the row ends at the job's whole size.
  const std::uint64_t bytes = share->finished_bytes();
  if (done.ok()) emit_xfer(run.emit, xfer_progress(run.transfers->session_id, job.id, bytes, bytes));
  if (!done.ok()) return std::move(done).error();
  return std::uint64_t{0};
}

}  // namespace

OverwriteMode walker_mode(std::int32_t overwrite) {
  if (overwrite == 1) return OverwriteMode::SkipExisting;
  if (overwrite == 2) return OverwriteMode::OnlyNewer;
  return OverwriteMode::Overwrite;
}

Result<std::uint64_t> run_folder_job(Transport& conn, const FolderRun& run, std::optional<bool>& skipped,
                                     std::optional<MoveOutcome>& moved) {
  const TransferJob& job = run.job;
  ProgressContext& ctx = run.ctx;
  const MaskList masks = parse_masks(published_exclude_masks());
  const OverwriteMode mode = walker_mode(job.overwrite);
  std::uint64_t copied = 0;
  // A move records what arrived whole, on every walking thread.
  const auto record = job.move ? std::make_shared<MoveRecord>() : nullptr;
  // Entries passed over, and those that failed on their own, while the rest
  // was copied: the job ends failed naming them.
  WalkSkips notes;
  std::optional<Result<std::uint64_t>> spread;
  // Spread only when the session runs more than one worker, the limit need
  // not be shared and the login can be made again without asking anyone.
  if (run.transfers->speed_limit.load() == 0 && worker_limit(*run.transfers) > 1 && may_share_work(conn.features())) {
    auto parts = top_parts(conn, job, masks, mode);
    if (parts && parts->size() >= 2)
      spread = run_spread(conn, run, masks, mode, std::move(*parts), copied, record, notes);
  }
  TreeCallback callback = [&](const TreeEvent& e) {
    if (std::holds_alternative<tree_event::FileDone>(e)) ++copied;
    return report_walk_progress(ctx, e);
  };
  if (record) callback = record->watch(std::move(callback));
  Result<std::uint64_t> r =
      spread       ? std::move(*spread)
      : job.upload ? upload_tree_noting(conn, job.local, job.remote, masks, mode, callback, job.options, notes, false)
                   : download_tree_noting(conn, job.remote, job.local, masks, mode, callback, notes, false);
  if (r.ok() && notes.empty() && mode != OverwriteMode::Overwrite) {
    auto sources = job.upload ? count_local_files(job.local, masks) : count_remote_files(conn, job.remote, masks);
    skipped = !sources || *sources > copied;
  }
  // What was passed over or failed fails the job, once the rest is copied.
  if (r.ok()) WENDREL_TRY(notes.result());
  // Only a copy that ended well deletes anything; a failed or cancelled
  // move leaves its source whole.
  if (r.ok() && record) moved = finish_folder_move(conn, *record, job.upload, job.local, job.remote, masks);
  return r;
}

}  // namespace wendrel::app
