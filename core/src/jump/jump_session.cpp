#include "jump/jump_session.h"

#include "net/tcp_connect.h"
#include "ssh/host_keys.h"
#include "ssh/ssh_auth.h"
#include "ssh/ssh_connect.h"

namespace wendrel {

Result<std::shared_ptr<SshSession>> open_jump_session(const JumpConfig& jump) {
  Result<Socket> socket = tcp_connect(jump.host, jump.port);
  if (!socket) return CoreError::connection("jump host: " + socket.error().payload());
  auto created = SshSession::create(std::move(socket).value());
  if (!created) return std::move(created).error();
  std::shared_ptr<SshSession> session = std::move(created).value();
  ssh_set_timeout(*session, kSshLoginTimeoutMs);
  prefer_known_host_key_types(*session, jump.host, jump.port);
  Status handshake = ssh_handshake(*session);
  if (!handshake) return CoreError::connection("jump host handshake: " + handshake.error().payload());
  Status key = verify_host_key(*session, jump.host, jump.port, jump.trust);
  if (!key) {
    const CoreError& err = key.error();
    // The front-end answers a host-key error by offering to trust or forget
    // the target's keys; a jump host's key must not land there.
    if (err.kind() == ErrorKind::HostKeyMismatch || err.kind() == ErrorKind::UnknownHostKey)
      return CoreError::connection("jump host " + known_host_field(jump.host, jump.port) + ": " +
                                   format_core_error(err));
    return err;
  }
  WENDREL_TRY(authenticate(*session, jump.user, jump.credential));
  if (!ssh_authenticated(*session)) return CoreError::auth("jump host authentication failed");
  ssh_set_timeout(*session, 0);
  return session;
}

}  // namespace wendrel
