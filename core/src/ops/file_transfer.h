#pragma once
// One file transfer of the queue, run attempt after attempt: whether an
// attempt continues what an earlier one left, and what a failed attempt
// leaves for the next one.
//
// An attempt continues only bytes the same transfer wrote itself. Its
// earlier attempt hands over a claim (a short text the queue keeps with the
// job, and the page with its row across runs), and only what the claim names
// is continued:
//  - a download: the partial file kept beside the target, by its inode,
//    length and last-write time, and the remote file its bytes came from, by
//    its length and modification time as the server told them when the
//    attempt opened it; another download's partial, one changed since, the
//    target itself (the user's old file), or a partial of a remote file that
//    has changed since (or of a claim that does not name it) is never
//    continued;
//  - an upload written in place (atomic uploads off): the bytes it had sent
//    and the local file's length and time; the remote file is continued only
//    while the local file is still the one that was being sent, the remote
//    one is no longer than it and holds no more than the attempt can have
//    handed over (where the protocol can only append, exactly what was
//    sent), and the bytes it holds past the count and before the resume
//    point, read back, are the local file's.
// Anything else is a fresh transfer, which for a download (and an atomic
// upload) leaves the old file whole until the new one is complete. A
// protocol that cannot resume always starts fresh.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "transport/transport.h"

namespace wendrel {

struct FileTransferJob {
  bool upload = false;
  std::string local;
  std::string remote;
  std::string claim;  // what an earlier attempt left; empty for none
  TransferOptions options{};
};

class FileTransfer {
 public:
  // Looks at what the claim names (the kept partial file and the remote
  // file, or the remote file's length and bytes); asks nothing of the server
  // unless there is a claim. A download's claim that names its kept partial
  // but is not continued removes that partial: it is no part of the file.
  FileTransfer(Transport& transport, FileTransferJob job);

  // Whether this attempt continues the claimed bytes, and how many are there.
  bool resumes() const { return resume_; }
  std::uint64_t present() const { return present_; }
  // Whether the claim could not be checked because the server could not be
  // asked (its connection is gone): the attempt then moves nothing, fails
  // with that error, and hands the claim on as it came, what it names kept.
  bool unchecked() const { return unchecked_.has_value(); }

  // The attempt as one stream: download or upload, or their resumes.
  Result<std::uint64_t> run(const ProgressFn& progress);
  // After an attempt failed (this one's run, or one moved in segments): the
  // claim its retry hands over; empty when it left nothing to continue.
  std::string claim_after_failure() const;

 private:
  Transport& transport_;
  FileTransferJob job_;
  bool resume_ = false;
  std::uint64_t present_ = 0;
  bool atomic_upload_ = true;
  // Download: the kept partial that was there before the attempt, when it was
  // not this transfer's, so that it is not claimed afterwards.
  std::string foreign_partial_;
  std::uint64_t sent_ = 0;  // upload: the highest count the progress saw
  // Download resumed: the remote file the claim named and that is there.
  std::optional<RemoteFileInfo> source_;
  bool streamed_ = false;               // run() moved this attempt (not segments)
  std::optional<CoreError> unchecked_;  // why the claim could not be checked
};

// A transfer with nothing to continue, run once: what the folder walks, the
// synchronisation passes, keep-up and the edited copies' uploads move. A
// download still leaves the old file whole until the new one is complete,
// and a failed one keeps no partial file, since no retry would claim it.
Result<std::uint64_t> transfer_file(Transport& transport, const FileTransferJob& job, const ProgressFn& progress);
// The same without progress.
Result<std::uint64_t> transfer_file(Transport& transport, const FileTransferJob& job);

// Removes the partial file a download's claim names, for a transfer that
// will not be retried (its row was cleared), so none is left without an
// owner. A partial that no longer matches the claim (another download's, or
// one continued since) is left alone, as is everything of other claims. For
// a running download's claim: the temporaries its process left, once that
// process is gone.
void drop_claimed_partial(const std::string& local_target, const std::string& claim);

// The claim a download holds while it runs: the temporaries of its target
// that this process writes. Should the process end before the download does
// (it quit, or was killed), they are left; the row that keeps this claim
// across runs then owns them: its retry starts afresh and removes them, and
// clearing it removes them (drop_claimed_partial), once the process is gone.
std::string claim_for_running_download();

// The claim that names the partial file kept beside a download's target as
// it is now, with the remote file its bytes came from (a source without a
// time is not named: nothing could tell it from another file); empty when
// there is no partial.
std::string claim_for_partial(const std::string& local_target, const std::optional<RemoteFileInfo>& source);
// The claim of an in-place upload of the local file that sent `sent` bytes;
// empty when the local file cannot be read.
std::string claim_for_upload(const std::string& local, std::uint64_t sent);

}  // namespace wendrel
