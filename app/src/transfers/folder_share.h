#pragma once
// One folder job spread over the session's idle workers: each sub-folder is
// a part, and so is each file of the top folder. The job's worker starts on
// the top folder's files; idle workers that answer the call for help take
// the sub-folders first on their own connections, then top files, and the
// job's worker takes whatever is left. A folder of many small files thus
// moves on every connection at once. The job still has one "started" and one
// outcome; its progress events come from every part.
//
// A file that fails on its own, a sub-folder that cannot be read and an
// entry that cannot be used are noted and the rest goes on, as in one walk;
// the job ends failed naming them. A failure that ends the walk (a lost
// connection, a full disk) stops the others (their walks end at their next
// report); the first such error is the job's. A cancel reaches every part
// through the job's flag. Speed-limited jobs are never spread, so the limit
// stays one limit per transfer.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ops/masks.h"
#include "ops/tree_copy.h"
#include "ops/tree_events.h"
#include "ops/tree_move.h"
#include "sessions/sessions.h"
#include "shell_api.h"
#include "transfers/job_channel.h"
#include "transfers/job_progress.h"
#include "transport/transport.h"

namespace wendrel::app {

class FolderShare final : public SharedWork {
 public:
  struct Part {
    std::string local;
    std::string remote;
  };
  // A file of the top folder the overwrite mode copies, with its size and
  // time as the walk read them from its source.
  struct File {
    std::string local;
    std::string remote;
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime;
  };
  struct Job {
    EmitAll emit;
    std::shared_ptr<SessionTransfers> transfers;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint32_t session = 0;
    std::uint64_t id = 0;
    bool upload = false;
    MaskList masks;
    OverwriteMode mode = OverwriteMode::Overwrite;
    const WaitClock* clock = nullptr;
    std::shared_ptr<MoveRecord> moved;  // a move's record of what arrived, or none
    TransferOptions options{};
  };

  FolderShare(Job job, std::vector<Part> parts, std::vector<File> files)
      : job_(std::move(job)), parts_(std::move(parts)), files_(std::move(files)) {}

  // Sub-folders first, then top files, until none is left.
  std::optional<CoreError> run_parts(Transport& connection) override;
  // Top files only, until none is left (the job's worker, before the rest).
  std::optional<CoreError> run_files(Transport& connection);
  // Records the error of work done beside the parts (the top folder's files).
  void record(const CoreError& err);
  // Waits until every part taken has ended; the job's outcome, apart from
  // what the parts noted (take_notes).
  Status finish();
  // What the parts passed over or saw fail on its own; after finish().
  WalkSkips take_notes();
  std::uint64_t copied() const { return copied_.load(); }
  // The bytes of the files finished on every connection.
  std::uint64_t finished_bytes() const { return finished_bytes_->load(); }
  // Counts a file the job's worker copied outside the parts.
  void count_copied() { copied_.fetch_add(1); }
  bool stopped() const { return stop_.load(); }
  bool has_work() const override {
    return !stop_.load() && (next_.load() < parts_.size() || next_file_.load() < files_.size());
  }
  std::size_t part_count() const { return parts_.size() + files_.size(); }

 private:
  Result<std::uint64_t> run_part(Transport& connection, const Part& part);
  std::optional<CoreError> run_units(Transport& connection, bool folders);

  const Job job_;
  const std::vector<Part> parts_;
  const std::vector<File> files_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> next_file_{0};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> copied_{0};
  const std::shared_ptr<std::atomic<std::uint64_t>> finished_bytes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Takes over what one unit of work noted.
  void note(WalkSkips noted);

  std::mutex lock_;  // guards active_, error_, cancelled_, notes_
  std::condition_variable ended_;
  std::size_t active_ = 0;
  std::optional<CoreError> error_;
  bool cancelled_ = false;
  WalkSkips notes_;
};

}  // namespace wendrel::app
