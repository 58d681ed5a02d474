#pragma once
// The synchronisation preview: which files a run would copy and why, which
// folders it would create and, with mirror, every entry it would remove at
// the destination, at every depth. It changes nothing on either side and
// compares over a connection of its own.

#include <cstdint>
#include <optional>
#include <string>

#include "dispatch/reply.h"
#include "sessions/sessions.h"

namespace wendrel::app {

// Answers {"items":[{"rel","size","reason"}…],"dirs":[…],"deletes":[…]}, or
// "not connected", "unknown sync direction: {}", or the error text of
// connecting, of the comparison or of reading the source for the deletions.
// An empty source that a mirror would empty the destination from is refused,
// as by the run, unless confirm_empty is set: then the preview lists those
// removals so that the user can be asked about them.
Reply sync_plan(Sessions& sessions, std::uint32_t session_id, const std::string& local, const std::string& remote,
                const std::string& direction, bool mirror, const std::optional<std::string>& exclude,
                bool confirm_empty = false);

}  // namespace wendrel::app
