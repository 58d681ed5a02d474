#pragma once
// Setting up one SSH session on a connected TCP socket: session object,
// 30 s time-out, host-key preference, handshake, host-key check,
// authentication, then no time-out and keep-alive with reply every 30 s.
// The jump-host path uses the same steps with its own wording.

#include <cstdint>
#include <memory>
#include <string>

#include "base/records.h"
#include "base/result.h"
#include "net/socket.h"
#include "ssh/ssh_auth.h"
#include "ssh/ssh_session.h"

namespace wendrel {

// Milliseconds every blocking SSH call may take up to the end of login.
inline constexpr long kSshLoginTimeoutMs = 30000;
// Seconds between keep-alive messages (sent when the transport is pinged).
inline constexpr int kSshKeepAliveSeconds = 30;

// The text of a failed handshake: the 30 s sentence for libssh2's time-out
// (-9), else "[Session(n)] msg".
std::string handshake_error_text(const SshError& err);

// Runs the SSH handshake on the session's socket; a failure is Connection
// with handshake_error_text. Call prefer_known_host_key_types (host_keys.h)
// first so the stored key's algorithm is negotiated.
Status ssh_handshake(SshSession& session);

// Sets the session's blocking time-out (0 = none).
void ssh_set_timeout(SshSession& session, long milliseconds);

// Asks the session whether the server accepted the user.
bool ssh_authenticated(SshSession& session);

// Steps after the TCP connect: creates the session on the socket, sets the
// 30 000 ms time-out, prefers the stored host-key algorithms of host:port,
// runs the handshake, checks the host key under trust, authenticates user
// with cred, fails with Auth "authentication rejected" when the session is
// still not authenticated, clears the time-out and configures keep-alive
// (want reply, 30 s). The session is not yet shared, and nothing is left
// open on failure.
Result<std::shared_ptr<SshSession>> ssh_open_session(Socket socket, const std::string& host, std::uint16_t port,
                                                     const std::string& user, const Credential& cred,
                                                     const HostKeyTrust& trust);

}  // namespace wendrel
