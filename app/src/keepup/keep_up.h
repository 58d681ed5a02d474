#pragma once
// Keeping one remote folder up to date from a watched local folder. At most
// one keep-up is registered in the process; its thread connects on its own,
// optionally synchronises first, then uploads or deletes what the watcher
// reports, in batches. Everything after start_keep_up answers arrives as the
// `keepup` event: "started", "applied", "stopped".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sessions/sessions.h"
#include "shell_api.h"

namespace wendrel::app {

// Answers nothing on success, or "not connected", "{} is not a folder", the
// watcher's error text, or "can't watch {}: {}".
std::optional<std::string> start_keep_up(Sessions& sessions, const EmitAll& emit, std::uint32_t session_id,
                                         const std::string& local, const std::string& remote, bool mirror,
                                         bool sync_first, const std::optional<std::string>& exclude);

// Ends the registered keep-up, if any, and emits "stopped" (reason "stopped").
void stop_keep_up(const EmitAll& emit);

// null, or {"session","local","remote"} of the registered keep-up.
nlohmann::json keep_up_status();

// Whether a keep-up is registered or a keep-up thread is still at work (an
// ended keep-up's thread may still be uploading its last batch).
bool keep_up_running();

// Ends the registered keep-up when there is one and the filter (when given)
// is its session; answers the ended keep-up's session. Emits nothing.
std::optional<std::uint32_t> end_keep_up(std::optional<std::uint32_t> session_filter);

// Test seam: the registered keep-up's watcher behaves as if the kernel had
// dropped events. Answers whether a keep-up was registered.
bool keep_up_simulate_overflow();

// Test seam: waits until every keep-up thread started so far has returned
// (an ended keep-up's thread may still be finishing a connect or a batch);
// answers whether they all did within limit.
bool wait_keep_up_threads(std::chrono::milliseconds limit);

// Test hook: how long a batch waits after its latest change and at most
// after its first (600 ms and 3 s).
void set_keep_up_batch_timing(std::chrono::milliseconds quiet, std::chrono::milliseconds longest);

}  // namespace wendrel::app
