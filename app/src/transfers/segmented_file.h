#pragma once
// A single large file job moved in segments over several connections (see
// SegmentShare): a download into the one local temporary file, an atomic
// upload into the one remote temporary, each renamed into place once every
// segment is in. A download cut off keeps what arrived with the record of
// its ranges, and its resume moves only the missing ranges.

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "sessions/sessions.h"
#include "transfers/job_channel.h"
#include "transfers/job_progress.h"
#include "transfers/transfer_job.h"
#include "transport/transport.h"

namespace wendrel::app {

struct SegmentedRun {
  const TransferJob& job;
  ProgressContext& ctx;
  SessionTransfers& transfers;
  JobChannel& channel;
};

// The outcome of the job when it was moved in segments; none when it is not
// one for segments (a small file, one worker only, a protocol without offset
// transfers, a connection whose login answered prompts, an upload that is not
// atomic or is resumed, a resume without a record of ranges), and the caller
// streams it as before.
std::optional<Result<std::uint64_t>> run_segmented(Transport& conn, const SegmentedRun& run);

}  // namespace wendrel::app
