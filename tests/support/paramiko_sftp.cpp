/*
 * Runs a paramiko server as a child process for the object's lifetime. The constructor returns
 * once the server listens on port_, config() describes a login to it, and connect() climbs from
 * TCP through SSH to a started SFTP transport. The server's log goes into the error texts.
 */
#include "support/paramiko_sftp.h"

#include <stdexcept>

#include "net/tcp_connect.h"
#include "ssh/ssh_connect.h"
#include "support/daemon.h"
#include "support/ftp_servers.h"

namespace wendrel::test {

ParamikoSftpServer::ParamikoSftpServer() : dir_("wendrel-paramiko") {
  const TestUser& u = test_user();
  start_on_free_port(port_, [&] {
    pid_ = spawn_daemon({kSystemPython, peer_script("paramiko_sftp.py").string(), std::to_string(port_), u.name,
                         u.password, std::to_string(u.uid), std::to_string(u.gid)},
                        dir_.path() / "server.log", /*own_group=*/true);
    // Making its RSA host key takes the server a moment before it listens.
    if (wait_until_listening(pid_, "127.0.0.1", port_, std::chrono::seconds(30))) return;
    // The destructor doesn't run for a constructor that throws, so a server that still runs but
    // never listened is stopped here.
    const bool exited = daemon_exited(pid_);
    if (exited) pid_ = -1;
    else stop_daemon(pid_, true);
    throw std::runtime_error("paramiko SFTP server did not start: " + log());
  });
}

ParamikoSftpServer::~ParamikoSftpServer() { stop_daemon(pid_, /*own_group=*/true); }

ConnectConfig ParamikoSftpServer::config() const {
  ConnectConfig c;
  c.protocol = ProtocolKind::Sftp;
  c.host = "127.0.0.1";
  c.port = port_;
  c.user = test_user().name;
  c.credential = credential::Password{test_user().password};
  c.trust = trust::AcceptAndStore{};
  return c;
}

// Each layer is moved into the next, so the caller owns just the transport. From the SSH step on,
// an error also carries the server's log.
std::unique_ptr<SftpTransport> ParamikoSftpServer::connect() const {
  const ConnectConfig c = config();
  auto sock = tcp_connect(c.host, c.port);
  if (!sock) throw std::runtime_error("tcp_connect: " + format_core_error(sock.error()));
  auto session = ssh_open_session(std::move(sock).value(), c.host, c.port, c.user, c.credential, c.trust);
  if (!session) throw std::runtime_error("ssh_open_session: " + format_core_error(session.error()) + "\n" + log());
  auto t = SftpTransport::start(std::move(session).value());
  if (!t) throw std::runtime_error("SftpTransport::start: " + format_core_error(t.error()) + "\n" + log());
  return std::move(t).value();
}

std::string ParamikoSftpServer::log() const { return read_file(dir_.path() / "server.log"); }

}  // namespace wendrel::test
