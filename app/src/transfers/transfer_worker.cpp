#include "transfers/transfer_worker.h"

#include <algorithm>

#include "connect/reconnecting_transport.h"
#include "ops/file_transfer.h"
#include "prefs/prefs.h"
#include "runtime/heap_trim.h"
#include "transfers/folder_job.h"
#include "transfers/folder_share.h"
#include "transfers/segmented_file.h"
#include "transfers/xfer_event.h"

namespace wendrel::app {
namespace {

constexpr const char* kWorkerStopped = "transfer worker stopped";

void forget_cancel_flag(SessionTransfers& t, std::uint64_t id) {
  std::lock_guard<std::mutex> g(t.cancel_lock);
  t.cancel_flags.erase(id);
}

class Worker {
 public:
  Worker(EmitAll emit, std::shared_ptr<SessionTransfers> t, std::shared_ptr<JobChannel> rx, const WaitClock* clock)
      : emit_(std::move(emit)), t_(std::move(t)), rx_(std::move(rx)), clock_(clock) {}

  void run() {
    for (;;) {
      if (try_retire(*t_)) return;
      std::optional<JobChannel::Item> item = rx_->receive();
      if (!item) {
        // The connection (and a jump host's tunnel with it) ends before the
        // worker counts as gone, so whoever waits for the workers to end
        // finds nothing of theirs still running.
        conn_.reset();
        // The session's last worker hands back what the session's
        // transfers left free in the threads' arenas.
        if (t_->workers.fetch_sub(1) == 1) trim_heap_soon();
        return;
      }
      if (item->help) {
        help(*item->help);
        continue;
      }
      std::optional<TransferJob>& job = item->job;
      // A preference changed since the job was queued applies to it.
      job->options = published_transfer_options();
      try {
        run_job(*job);
      } catch (...) {
        // The thread ends through the failure reporter; the job still gets
        // its one outcome, so its row does not stay "running" for ever.
        emit(xfer_failed(t_->session_id, job->id, kWorkerStopped));
        forget_cancel_flag(*t_, job->id);
        throw;
      }
      forget_cancel_flag(*t_, job->id);
    }
  }

 private:
  void emit(const XferEvent& e) const { emit_xfer(emit_, e); }

  // Connects when the worker has no connection or the settings changed; an
  // error text when no connection came about.
  std::optional<std::string> ensure_connection() {
    const std::uint64_t generation = t_->config->generation();
    if (conn_ && own_generation_ == generation) return std::nullopt;
    own_generation_ = generation;
    std::optional<ConnectConfig> copy = t_->config->copy();
    std::unique_ptr<Transport> fresh;
    std::optional<std::string> error;
    if (!copy) {
      error = kNotConnected;
    } else {
      auto made = connect_with_reconnect(*copy);
      if (made) fresh = std::move(made).value();
      // The reason (a changed host key, a refused login) belongs in the message.
      else error = std::string(kNotConnected) + ": " + format_core_error(made.error());
    }
    copy.reset();
    conn_ = std::move(fresh);  // the previous connection goes after the attempt
    return error;
  }

  void run_job(const TransferJob& job) {
    const std::uint32_t session = t_->session_id;
    if (job.cancel->load()) {
      emit(xfer_cancelled(session, job.id));
      return;
    }
    if (auto error = ensure_connection()) {
      // The page makes a transfer's row from "started": a job that got no
      // connection has its row too, failed with why, and hands back the claim
      // it came with (nothing it names was touched), so that a retry while
      // the server can't be reached neither vanishes nor loses what it kept.
      const std::string claim = job.resume ? job.claim : std::string();
      emit(xfer_started(session, job, claim));
      emit(xfer_failed(session, job.id, *error, claim));
      return;
    }
    // A file download's row owns its temporaries from the start, should the
    // process end before the download does.
    emit(xfer_started(session, job, job.upload || job.is_dir ? std::string() : claim_for_running_download()));

    std::optional<bool> skipped;
    std::optional<MoveOutcome> moved;
    Result<std::uint64_t> outcome = std::uint64_t{0};
    std::string claim;
    {
      JobProgress progress{t_, job.cancel, 0, clock_};
      ProgressContext ctx{progress, emit_, session, job.id};
      outcome = job.is_dir ? run_folder_job(*conn_, FolderRun{job, ctx, t_, *rx_, emit_, clock_}, skipped, moved)
                           : run_file_or_move(job, ctx, moved, claim);
    }
    if (outcome.ok()) {
      emit(xfer_done(session, job, skipped, moved ? &*moved : nullptr));
      return;
    }
    const CoreError& err = outcome.error();
    if (err.kind() == ErrorKind::Cancelled) {
      emit(xfer_cancelled(session, job.id));
      return;
    }
    if (err.kind() == ErrorKind::Connection || err.kind() == ErrorKind::Io) conn_.reset();
    emit(xfer_failed(session, job.id, err, claim));
  }

  // Another job's call for help: runs its parts on this worker's
  // connection (connecting first when needed; a failure means no help).
  void help(SharedWork& share) {
    if (!share.has_work()) return;
    if (ensure_connection()) return;
    if (auto err = share.run_parts(*conn_))
      if (err->kind() == ErrorKind::Connection || err->kind() == ErrorKind::Io) conn_.reset();
  }

  // A moved file is read before its copy and deleted after it only when it
  // is still what was read and arrived with its size.
  Result<std::uint64_t> run_file_or_move(const TransferJob& job, ProgressContext& ctx,
                                         std::optional<MoveOutcome>& moved, std::string& claim) {
    if (!job.move) return run_file(job, ctx, claim);
    const auto source = read_move_source(*conn_, job.upload, job.local, job.remote);
    Result<std::uint64_t> r = run_file(job, ctx, claim);
    if (r.ok()) moved = finish_file_move(*conn_, source, job.upload, job.local, job.remote);
    return r;
  }

  // A file job: continues only what its own failed attempt left (the claim
  // its retry handed back), else starts fresh; on a failure, claim is what
  // this attempt left for the next.
  Result<std::uint64_t> run_file(const TransferJob& job, ProgressContext& ctx, std::string& claim) {
    ProgressFn progress = [&ctx](std::uint64_t done, std::uint64_t total) {
      return report_transfer_progress(ctx, done, total);
    };
    FileTransfer transfer(*conn_,
                          {job.upload, job.local, job.remote, job.resume ? job.claim : std::string(), job.options});
    // A resumed transfer paces only the bytes it moves, not those present.
    ctx.progress.last = transfer.present();
    TransferJob planned = job;
    planned.resume = transfer.resumes();
    auto segmented = transfer.unchecked() ? std::nullopt : run_segmented(*conn_, SegmentedRun{planned, ctx, *t_, *rx_});
    Result<std::uint64_t> outcome = segmented ? std::move(*segmented) : transfer.run(progress);
    if (!outcome) claim = transfer.claim_after_failure();
    return outcome;
  }

  EmitAll emit_;
  std::shared_ptr<SessionTransfers> t_;
  std::shared_ptr<JobChannel> rx_;
  const WaitClock* clock_;
  std::unique_ptr<Transport> conn_;
  std::uint64_t own_generation_ = 0;
};

}  // namespace

std::uint64_t worker_limit(const SessionTransfers& transfers) {
  const std::uint64_t m = transfers.max_parallel.load();
  return std::min<std::uint64_t>(m == 0 ? 2 : m, kMaxWorkers);
}

bool try_retire(SessionTransfers& transfers) {
  std::uint64_t w = transfers.workers.load();
  for (;;) {
    if (w < 2 || w <= worker_limit(transfers)) return false;
    if (transfers.workers.compare_exchange_weak(w, w - 1)) return true;
  }
}

void run_transfer_worker(EmitAll emit, std::shared_ptr<SessionTransfers> transfers,
                         std::shared_ptr<JobChannel> receiver, const WaitClock* clock) {
  Worker worker(std::move(emit), transfers, std::move(receiver), clock);
  worker.run();
}

}  // namespace wendrel::app
