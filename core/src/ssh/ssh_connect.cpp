/*
 * Turns a connected socket into a logged-in SSH session. ssh_open_session runs the steps in a
 * fixed order, and a failed handshake, host-key check or login returns early, which drops the
 * session and its socket. The helpers reach libssh2 through SshSession::call, so each takes and
 * releases the session lock by itself.
 */
#include "ssh/ssh_connect.h"

#include "ssh/host_keys.h"

namespace wendrel {

std::string handshake_error_text(const SshError& err) {
  if (err.code == LIBSSH2_ERROR_TIMEOUT)
    return "the server accepted the connection but did not complete the SSH handshake within " +
           std::to_string(kSshLoginTimeoutMs / 1000) + " s";
  return err.text();
}

Status ssh_handshake(SshSession& session) {
  SshError err;
  const int rc = session.call([&](LIBSSH2_SESSION* s) {
    const int r = libssh2_session_handshake(s, session.fd());
    // Read inside the same locked call, before another call on the session can replace the error.
    if (r != 0) err = SshError::last_of(s);
    return r;
  });
  if (rc == 0) return ok_status();
  // When the session recorded no error, the return code stands in, so the text still carries a
  // number.
  if (err.code == 0) err = SshError::session(rc, "");
  return CoreError::connection(handshake_error_text(err));
}

void ssh_set_timeout(SshSession& session, long milliseconds) {
  session.call([&](LIBSSH2_SESSION* s) {
    libssh2_session_set_timeout(s, milliseconds);
    return 0;
  });
}

bool ssh_authenticated(SshSession& session) {
  return session.call([](LIBSSH2_SESSION* s) { return libssh2_userauth_authenticated(s) != 0; });
}

Result<std::shared_ptr<SshSession>> ssh_open_session(Socket socket, const std::string& host, std::uint16_t port,
                                                     const std::string& user, const Credential& cred,
                                                     const HostKeyTrust& trust) {
  auto created = SshSession::create(std::move(socket));
  if (!created) return std::move(created).error();
  std::shared_ptr<SshSession> session = std::move(created).value();
  ssh_set_timeout(*session, kSshLoginTimeoutMs);
  prefer_known_host_key_types(*session, host, port);
  WENDREL_TRY(ssh_handshake(*session));
  WENDREL_TRY(verify_host_key(*session, host, port, trust));
  WENDREL_TRY(authenticate(*session, user, cred));
  if (!ssh_authenticated(*session)) return CoreError::auth("authentication rejected");
  // Ends the login limit; otherwise later blocking calls would still fail after 30 s.
  ssh_set_timeout(*session, 0);
  session->call([](LIBSSH2_SESSION* s) {
    libssh2_keepalive_config(s, 1, kSshKeepAliveSeconds);
    return 0;
  });
  return session;
}

}  // namespace wendrel
