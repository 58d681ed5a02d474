#pragma once
// tcp_connect: the TCP step that SFTP and FTP share. Every network failure
// comes back as a Connection error whose sentence names the likely cause.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "net/socket.h"

namespace wendrel {

// Seconds each resolved address gets to accept the connection.
inline constexpr int kTcpConnectTimeoutSeconds = 15;

// Resolves host (a numeric address needs no look-up) and tries its addresses
// in the resolver's order, 15 s each; the first that connects wins and comes
// back as a blocking socket. When all fail, the last address's error chooses
// the sentence (refused / unreachable / did not respond / other). Ignores
// SIGPIPE process-wide on first use.
Result<Socket> tcp_connect(const std::string& host, std::uint16_t port);

// The sentence for a failed connect with errno value err (the last address's).
std::string tcp_connect_error_text(const std::string& host, std::uint16_t port, int err);

}  // namespace wendrel
