/*
 * Moves the parts of one folder job on several connections at once. Each worker loops in
 * run_units, drawing sub-folders and top files by index from two shared atomic counters, so no
 * unit is handed out twice. A failure that ends the walk goes through record() and sets stop_,
 * which the progress callbacks pass on by returning false; lesser failures gather in notes_.
 * finish() waits for active_ to reach zero and must come before take_notes(), or late notes are
 * lost.
 */
#include "transfers/folder_share.h"

#include <utility>

#include "ops/tree_copy.h"
#include "ops/walkers.h"

namespace wendrel::app {

Result<std::uint64_t> FolderShare::run_part(Transport& connection, const Part& part) {
  JobProgress progress{job_.transfers, job_.cancel, 0, job_.clock};
  // With the shared count set, reports add it to the current file's bytes: 8 MB finished on all
  // connections and 1 MB done here reports 9 MB.
  progress.job_finished = finished_bytes_;
  ProgressContext ctx{progress, job_.emit, job_.session, job_.id};
  TreeCallback callback = [&](const TreeEvent& e) {
    if (stop_.load()) return false;
    if (std::holds_alternative<tree_event::FileDone>(e)) copied_.fetch_add(1);
    return report_walk_progress(ctx, e);
  };
  if (job_.moved) callback = job_.moved->watch(std::move(callback));
  // The part's folder is a sub-folder of the job's: its own failure is noted too.
  WalkSkips noted;
  auto r = job_.upload ? upload_tree_noting(connection, part.local, part.remote, job_.masks, job_.mode, callback,
                                            job_.options, noted, true)
                       : download_tree_noting(connection, part.remote, part.local, job_.masks, job_.mode, callback,
                                              noted, true);
  note(std::move(noted));
  return r;
}

void FolderShare::note(WalkSkips noted) {
  if (noted.empty()) return;
  std::lock_guard<std::mutex> g(lock_);
  notes_.merge(std::move(noted));
}

WalkSkips FolderShare::take_notes() {
  std::lock_guard<std::mutex> g(lock_);
  // Leaves notes_ empty, so a second call does not give the same notes again.
  return std::exchange(notes_, {});
}

void FolderShare::record(const CoreError& err) {
  std::lock_guard<std::mutex> g(lock_);
  // A cancelled part does not set stop_ and is kept apart from error_, so it cannot take the place
  // of a real failure.
  if (err.kind() == ErrorKind::Cancelled) {
    cancelled_ = true;
    return;
  }
  if (!error_) error_ = err;
  stop_.store(true);
}

std::optional<CoreError> FolderShare::run_parts(Transport& connection) { return run_units(connection, true); }

std::optional<CoreError> FolderShare::run_files(Transport& connection) { return run_units(connection, false); }

std::optional<CoreError> FolderShare::run_units(Transport& connection, bool folders) {
  std::optional<CoreError> last;
  // One progress state for the files this connection copies, as one walk has.
  JobProgress progress{job_.transfers, job_.cancel, 0, job_.clock};
  progress.job_finished = finished_bytes_;
  ProgressContext ctx{progress, job_.emit, job_.session, job_.id};
  TreeCallback file_callback = [&](const TreeEvent& e) {
    if (stop_.load()) return false;
    if (std::holds_alternative<tree_event::FileDone>(e)) copied_.fetch_add(1);
    return report_walk_progress(ctx, e);
  };
  if (job_.moved) file_callback = job_.moved->watch(std::move(file_callback));
  for (;;) {
    if (stop_.load()) return last;
    {
      // Counted before an index is drawn; otherwise finish() could see zero while a unit just
      // taken is about to run.
      std::lock_guard<std::mutex> g(lock_);
      ++active_;
    }
    // However the part ends, the job's worker must not wait for it for ever.
    struct Ended {
      FolderShare& share;
      ~Ended() {
        {
          std::lock_guard<std::mutex> g(share.lock_);
          --share.active_;
        }
        share.ended_.notify_all();
      }
    } ended{*this};
    std::optional<std::size_t> folder, file;
    // The counters may run past the end. With 2 sub-folders, the third draw gives 2, which is out
    // of range, so a top file is tried instead.
    if (folders)
      if (const std::size_t i = next_.fetch_add(1); i < parts_.size()) folder = i;
    if (!folder)
      if (const std::size_t i = next_file_.fetch_add(1); i < files_.size()) file = i;
    if (!folder && !file) return last;
    try {
      Result<std::uint64_t> r = std::uint64_t{0};
      if (folder) {
        r = run_part(connection, parts_[*folder]);
      } else {
        const File& f = files_[*file];
        r = job_.upload ? upload_one(connection, f.local, f.remote, f.size, file_callback, f.mtime, job_.options)
                        : download_one(connection, f.remote, f.local, f.size, file_callback, f.mtime);
        if (!r.ok()) {
          // A file that fails on its own is noted; the rest goes on.
          WalkSkips noted;
          // When fail() answers ok, the error is held as a note and r is reset, so the loop goes
          // on; otherwise r keeps the error for record() below.
          if (noted.fail(job_.upload ? f.local : f.remote, r.error()).ok()) {
            note(std::move(noted));
            r = std::uint64_t{0};
          }
        }
      }
      if (!r.ok()) {
        last = r.error();
        record(r.error());
      }
    } catch (...) {
      // Recorded before unwinding destroys ended, so finish() finds the error once active_ drops.
      record(CoreError::io_message("transfer worker stopped"));
      throw;
    }
  }
}

Status FolderShare::finish() {
  std::unique_lock<std::mutex> g(lock_);
  ended_.wait(g, [this] { return active_ == 0; });
  // A part stopped because another failed ends as cancelled; the failure wins.
  if (error_) return *error_;
  // The flag is read too, since a cancel set after the last report was seen by no part.
  if (cancelled_ || (job_.cancel && job_.cancel->load())) return CoreError::cancelled();
  return ok_status();
}

}  // namespace wendrel::app
