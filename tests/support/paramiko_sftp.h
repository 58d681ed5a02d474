#pragma once
// An SFTP server on paramiko (tests/support/peers/paramiko_sftp.py) on
// 127.0.0.1: password login for the test user, the real file system with
// the test user's rights, and none of OpenSSH's extensions, so no
// posix-rename@openssh.com; a rename onto an existing name is refused. A
// temporary HOME keeps the trusted-host-key file private to the test. The
// server stops when the object goes.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/records.h"
#include "sftp/sftp_transport.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace wendrel::test {

class ParamikoSftpServer {
 public:
  ParamikoSftpServer();
  ~ParamikoSftpServer();
  ParamikoSftpServer(const ParamikoSftpServer&) = delete;
  ParamikoSftpServer& operator=(const ParamikoSftpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Password login as the test user, host key accepted and stored.
  ConnectConfig config() const;
  // A started transport; throws std::runtime_error with the error's text.
  std::unique_ptr<SftpTransport> connect() const;
  std::string log() const;

 private:
  TempHome home_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace wendrel::test
