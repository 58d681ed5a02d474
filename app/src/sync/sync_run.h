#pragma once
// The synchronisation run: the command checks its arguments and starts a
// thread of its own, which connects on its own and reports only through the
// `sync` event: "progress" while files are copied, then exactly one "done"
// or "failed". One run per session at a time: two runs writing the same
// destination at once would race each other file by file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dispatch/reply.h"
#include "sessions/sessions.h"
#include "shell_api.h"

namespace wendrel::app {

// "A synchronisation is already running on this session".
extern const char* const kSyncAlreadyRunning;

// Answers null once the thread runs, or "not connected", "unknown sync
// direction: {}", or kSyncAlreadyRunning. With mirror, an empty source with
// entries at the destination fails the run, removing nothing, unless
// confirm_empty is set.
Reply sync_run(Sessions& sessions, const EmitAll& emit, std::uint32_t session_id, const std::string& local,
               const std::string& remote, const std::string& direction, bool mirror,
               const std::optional<std::string>& exclude, bool confirm_empty = false);

// How many synchronisation runs are going on, of open sessions and of
// sessions closed since they started.
std::size_t running_sync_count();

}  // namespace wendrel::app
