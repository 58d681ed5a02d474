#pragma once
// A second SSH server for the rig: Dropbear on 127.0.0.1 with a host key of
// its own, password logins for the test user and SFTP through OpenSSH's
// sftp-server. It keeps a much smaller channel window than OpenSSH (24 KiB by
// default against 2 MiB), so a client's requests are cut at the window's
// edge far more often.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace wendrel::test {

class Dropbear {
 public:
  Dropbear();
  ~Dropbear();
  Dropbear(const Dropbear&) = delete;
  Dropbear& operator=(const Dropbear&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  // The server's own log (-E), for diagnosing a failing test.
  std::string log() const;

 private:
  TempDir dir_;
  std::string host_ = "127.0.0.1";
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace wendrel::test
