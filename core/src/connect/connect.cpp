#include "connect/connect.h"

#include "ftp/connect_ftp.h"
#include "jump/jump_session.h"
#include "jump/jump_tunnel.h"
#include "net/tcp_connect.h"
#include "s3/connect_s3.h"
#include "sftp/sftp_transport.h"
#include "ssh/ssh_connect.h"

namespace wendrel {

namespace {

// The target's SSH session over `socket`, then SFTP on it. On failure the
// session is released first (closing the socket), then the tunnel is
// stopped and its thread awaited. jump_prompted: the jump host's login
// answered keyboard-interactive prompts.
Result<std::unique_ptr<Transport>> sftp_over(Socket socket, const ConnectConfig& config, std::unique_ptr<Tunnel> tunnel,
                                             bool jump_prompted) {
  auto session =
      ssh_open_session(std::move(socket), config.host, config.port, config.user, config.credential, config.trust);
  if (!session) return std::move(session).error();
  // The answers typed for the jump host are as much part of this login.
  if (jump_prompted) (*session)->mark_prompted_login();
  auto sftp = SftpTransport::start(std::move(session).value(), std::move(tunnel));
  if (!sftp) return std::move(sftp).error();
  return std::unique_ptr<Transport>(std::move(sftp).value());
}

Result<std::unique_ptr<Transport>> connect_sftp(const ConnectConfig& config) {
  if (!config.jump) {
    Result<Socket> socket = tcp_connect(config.host, config.port);
    if (!socket) return std::move(socket).error();
    return sftp_over(std::move(socket).value(), config, nullptr, false);
  }
  auto jump = open_jump_session(*config.jump);
  if (!jump) return std::move(jump).error();
  const bool jump_prompted = (*jump)->prompted_login();
  // The target's host key is checked and stored for the target's host and
  // port as configured: the session runs over a socket pair, not an address.
  auto tunnel = JumpTunnel::start(std::move(jump).value(), config.host, config.port);
  if (!tunnel) return std::move(tunnel).error();
  JumpTunnel::Started started = std::move(tunnel).value();
  return sftp_over(std::move(started.target_side), config, std::move(started.tunnel), jump_prompted);
}

}  // namespace

Result<std::unique_ptr<Transport>> connect(const ConnectConfig& config) {
  switch (config.protocol) {
    case ProtocolKind::Sftp: return connect_sftp(config);
    case ProtocolKind::Ftp:
    case ProtocolKind::Ftps: return connect_ftp(config);
    default: return connect_s3(config);
  }
}

}  // namespace wendrel
