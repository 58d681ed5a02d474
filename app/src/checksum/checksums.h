#pragma once
// The checksum commands: a local file's SHA-256, and a remote file's, asked
// of the server first and otherwise computed over a downloaded copy.

#include <cstdint>
#include <string>

#include "dispatch/reply.h"
#include "sessions/sessions.h"

namespace wendrel::app {

// The server's answer when it is exactly one 64-digit hexadecimal word
// (leading "\" dropped, lower-cased); otherwise empty.
std::string server_digest(const ExecOutput& out);

// {"hash", "method": "server" | "download"} or the error text.
Reply remote_checksum(Sessions& sessions, std::uint32_t session_id, const std::string& path);
// {"hash", "method": "local"} or the error text.
Reply local_checksum(const std::string& path);

}  // namespace wendrel::app
