#pragma once
// Opening and closing sessions, and the commands that work on one session's
// remote files. Each remote command finds the session, holds its transport
// lock for its one operation (or its whole walk) and answers JSON or the
// error's display text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/reply.h"
#include "sessions/sessions.h"

namespace wendrel::app {

// connect_session: the ConnectReply as compact JSON (every connection
// problem is inside it). `form` is the decoded form (all 17 keys).
std::string connect_session(Sessions& sessions, const nlohmann::json& form,
                            const std::optional<std::string>& trust_fingerprint);

// disconnect: removes the session; `end_keep_up` ends a keep-up of this
// session and says whether one ran (then "keepup" "stopped" is emitted).
using EmitJson = std::function<void(const std::string& event, const std::string& payload)>;
Reply disconnect(Sessions& sessions, std::uint32_t session_id, const std::function<bool(std::uint32_t)>& end_keep_up,
                 const EmitJson& emit);

Reply list_remote(Sessions& sessions, std::uint32_t session_id, const std::string& path);
Reply remote_mkdir(Sessions& sessions, std::uint32_t session_id, const std::string& path);
Reply remote_delete(Sessions& sessions, std::uint32_t session_id, const std::string& path, bool is_dir);
Reply remote_rename(Sessions& sessions, std::uint32_t session_id, const std::string& from, const std::string& to);
Reply remote_chmod(Sessions& sessions, std::uint32_t session_id, const std::string& path, std::uint32_t mode);
Reply remote_copy(Sessions& sessions, std::uint32_t session_id, const std::string& src, const std::string& dst);
Reply remote_exec(Sessions& sessions, std::uint32_t session_id, const std::string& cmd);
Reply find_remote(Sessions& sessions, std::uint32_t session_id, const std::string& base, const std::string& mask);
Reply dir_size(Sessions& sessions, std::uint32_t session_id, const std::string& path);
Reply local_dir_size(const std::string& path);

// Runs fn on the session's transport under its transport lock; "not
// connected" when there is no such session or it has no connection.
Reply with_transport(Sessions& sessions, std::uint32_t session_id, const std::function<Reply(Transport&)>& fn);

}  // namespace wendrel::app
