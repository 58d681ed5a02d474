#pragma once
// The payloads of the "xfer" event, the only way the front-end learns how a
// queued transfer goes: started, progress, and one of done, failed or
// cancelled. Each is an object whose first key "event" names its kind; the
// other keys follow in a fixed order.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ops/tree_move.h"
#include "shell_api.h"
#include "transfers/transfer_job.h"

namespace wendrel::app {

using XferEvent = nlohmann::ordered_json;

// `partial` is what the running attempt holds for the row (a download's
// temporaries, should the process end first); empty for none.
XferEvent xfer_started(std::uint32_t session, const TransferJob& job, const std::string& partial = {});
XferEvent xfer_progress(std::uint32_t session, std::uint64_t id, std::uint64_t done, std::uint64_t total);
// `skipped` is given for folder jobs run in the skip-existing or only-newer
// mode: whether any source file was left out. `moved` is given for a move:
// "kept" counts the source entries that stayed (excluded, skipped, changed
// or not copied) and "kept_names" names the first few.
XferEvent xfer_done(std::uint32_t session, const TransferJob& job, std::optional<bool> skipped = std::nullopt,
                    const MoveOutcome* moved = nullptr);
// `partial` is what the failed attempt left for a retry to continue (the
// "partial" a retry's enqueue hands back); empty when it left nothing.
XferEvent xfer_failed(std::uint32_t session, std::uint64_t id, const std::string& message,
                      const std::string& partial = {});
// A failure from a core error: its display text as the message, with the
// reason's name and the protocol's code (when one was read) beside it, so
// the page words it as it words a failed command.
XferEvent xfer_failed(std::uint32_t session, std::uint64_t id, const CoreError& err, const std::string& partial = {});
XferEvent xfer_cancelled(std::uint32_t session, std::uint64_t id);

// The payload as compact JSON, keys in their order.
inline std::string xfer_text(const XferEvent& e) { return e.dump(); }

// Sends "xfer" with the payload to every window; a failure is dropped.
void emit_xfer(const EmitAll& emit, const XferEvent& event);

}  // namespace wendrel::app
