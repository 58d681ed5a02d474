#pragma once
// A folder job: the tree walk of the job's direction with the published
// exclusion masks and the job's overwrite mode, spread over the session's
// other workers when it has more than one (see folder_share.h).

#include <cstdint>
#include <memory>
#include <optional>

#include "ops/tree_move.h"
#include "sessions/sessions.h"
#include "shell_api.h"
#include "transfers/job_channel.h"
#include "transfers/job_progress.h"
#include "transfers/transfer_job.h"
#include "transport/transport.h"

namespace wendrel::app {

// What a folder job runs with besides its connection.
struct FolderRun {
  const TransferJob& job;
  ProgressContext& ctx;
  std::shared_ptr<SessionTransfers> transfers;
  JobChannel& channel;
  const EmitAll& emit;
  const WaitClock* clock;
};

// The walker mode of a job's overwrite value: 1 skip existing, 2 only
// newer, anything else overwrite.
OverwriteMode walker_mode(std::int32_t overwrite);

// Runs the folder job on the connection. In the skip-existing and
// only-newer modes, *skipped tells afterwards whether any source file was
// left out (true also when that cannot be told). For a move, *moved tells
// afterwards what the deleting half did (set only when the copy succeeded).
Result<std::uint64_t> run_folder_job(Transport& conn, const FolderRun& run, std::optional<bool>& skipped,
                                     std::optional<MoveOutcome>& moved);

}  // namespace wendrel::app
