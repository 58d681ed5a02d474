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
  // First as a host never confirmed: a changed key of the jump host is
  // refused whatever the trust, so a fingerprint the user confirmed for a
  // first-seen key can never replace a stored one. Only an unknown key goes
  // on to the trust, which stores it when it is exactly the confirmed one.
  Status key = verify_host_key(*session, jump.host, jump.port, trust::NotGiven{});
  if (!key && key.error().kind() == ErrorKind::UnknownHostKey && !std::holds_alternative<trust::NotGiven>(jump.trust))
    key = verify_host_key(*session, jump.host, jump.port, jump.trust);
  if (!key) {
    CoreError err = std::move(key).error();
    const std::string field = known_host_field(jump.host, jump.port);
    // An unknown key is asked about, naming the jump host; the answer comes
    // back as the jump host's own trust, never as the target's.
    if (err.kind() == ErrorKind::UnknownHostKey) return std::move(err).with_jump_host(field);
    // The front-end answers a changed key by offering to forget the target's
    // keys; a jump host's changed key must not land there.
    if (err.kind() == ErrorKind::HostKeyMismatch)
      return CoreError::connection("jump host " + field + ": " + format_core_error(err));
    return err;
  }
  WENDREL_TRY(authenticate(*session, jump.user, jump.credential));
  if (!ssh_authenticated(*session)) return CoreError::auth("jump host authentication failed");
  ssh_set_timeout(*session, 0);
  return session;
}

}  // namespace wendrel
