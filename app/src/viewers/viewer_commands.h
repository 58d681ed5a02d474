#pragma once
// The viewer's commands: remote and local pictures as base64 text, and
// remote files as text. Each answers a JSON string or one error text.

#include <cstdint>
#include <string>

#include "dispatch/reply.h"
#include "sessions/sessions.h"

namespace wendrel::app {

// What remote_read_text takes at most: the front-end views texts up to
// 1 MiB by their listed size, so this only stops a file that is far larger
// than its listing said from filling the disk and memory.
inline constexpr std::uint64_t kRemoteTextLimit = 16777216;
inline constexpr const char* kRemoteTextTooLarge = "file too large to view (>16 MiB)";

Reply remote_read_image(Sessions& sessions, std::uint32_t session_id, const std::string& path);
Reply local_read_image(const std::string& path);
Reply remote_read_text(Sessions& sessions, std::uint32_t session_id, const std::string& path);

}  // namespace wendrel::app
