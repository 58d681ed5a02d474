#pragma once
// Opening and closing sessions, and the one road of every remote command to
// a session's transport.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/reply.h"
#include "sessions/sessions.h"
#include "shell_api.h"

namespace wendrel::app {

// What connect_session takes besides the form.
struct ConnectOptions {
  // The target's key the user accepted.
  std::optional<std::string> trust_fingerprint;
  // The jump host's first-seen key the user accepted.
  std::optional<std::string> trust_jump_fingerprint;
  // A folder to open in place of the start folder when it can be listed (a
  // tab reopened where it was); the start folder stays the tab's home.
  std::optional<std::string> open_path;
};

// connect_session: the ConnectReply (every connection problem is inside it).
// `form` is the decoded form (all 17 keys). A "connected" reply names the
// folder listed (`path`) and the start folder (`home`); an unknown key of
// the jump host answers "unknown_host_key" with `jump_host`, the jump
// host's host field, beside its fingerprint.
nlohmann::json connect_session(Sessions& sessions, const nlohmann::json& form, const ConnectOptions& options);

// disconnect: removes the session; `end_keep_up` ends a keep-up of this
// session and says whether one ran (then "keepup" "stopped" is emitted);
// `ends` then runs on the removed session.
Reply disconnect(Sessions& sessions, std::uint32_t session_id, const std::function<bool(std::uint32_t)>& end_keep_up,
                 const SessionEnds& ends, const EmitAll& emit);

// Runs fn on the session's transport under its transport lock; "not
// connected" when there is no such session or it has no connection.
Reply with_transport(Sessions& sessions, std::uint32_t session_id, const std::function<Reply(Transport&)>& fn);

}  // namespace wendrel::app
