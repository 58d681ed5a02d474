#pragma once
// What the synchronisation plan, the run and keep-up share before they
// connect: the direction text, the session's settings copied under their
// lock, and the two passes of a synchronisation in their safe order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "ops/mirror.h"
#include "ops/sync.h"
#include "sessions/sessions.h"

namespace wendrel::app {

// "upload" or "download", exactly; nothing for any other text.
std::optional<SyncDirection> parse_sync_direction(const std::string& text);
// "unknown sync direction: {}".
std::string unknown_direction_text(const std::string& text);

// A copy of the session's connection settings, taken under their lock;
// nothing when there is no such session or it holds none.
std::optional<ConnectConfig> copy_session_settings(Sessions& sessions, std::uint32_t session_id);

// One synchronisation: the copy pass and, with mirror, the removal of what
// the source lacks. The removals are worked out first, so a source that
// cannot be read fails the whole run before anything is removed; remote
// folders that a local file is to replace go before the copy pass (which
// could not write the file otherwise), the other removals after it, and only
// when it succeeded. `deleted` receives the relative paths removed. An empty
// source with entries at the destination removes nothing and fails the run
// unless confirm_empty is set.
Status run_sync_passes(Transport& transport, const std::string& local, const std::string& remote,
                       SyncDirection direction, const MaskList& masks, bool mirror, bool confirm_empty,
                       const TreeCallback& callback, SyncCounters& counters,
                       std::vector<std::string>* deleted = nullptr);

}  // namespace wendrel::app
