#pragma once
// The real FTP peers: vsftpd, proftpd and pure-ftpd, each started on
// 127.0.0.1 on a free port with its own configuration, the rig's test user,
// and explicit TLS with a certificate from a private test CA (or one issued
// for a wrong name); inetutils ftpd (run from a one-service inetd of ours),
// pyftpdlib and Twisted's FTP server, plain FTP only. Each server stops when
// its object goes.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/records.h"
#include "support/temp_dir.h"

namespace wendrel::test {

enum class FtpServerKind { Vsftpd, Proftpd, PureFtpd, Inetutils, Pyftpdlib, Twisted };
const char* ftp_server_name(FtpServerKind kind);

// A private certificate authority and two server certificates it issued:
// one for localhost and 127.0.0.1, one for a name no test connects to.
// Made once per process with the openssl tool.
struct TestCa {
  std::filesystem::path ca_cert;
  std::filesystem::path good_cert, good_key;
  std::filesystem::path wrong_cert, wrong_key;
};
const TestCa& test_ca();

struct FtpServerOptions {
  bool wrong_name_certificate = false;
  // RNFR and RNTO refused (vsftpd and proftpd), everything else allowed.
  bool deny_rename = false;
  // The server's TZ (a POSIX zone such as "EST5"); LIST then shows times in
  // it (vsftpd and proftpd switched to local times). Empty: UTC.
  std::string time_zone;
};

class FtpServer {
 public:
  explicit FtpServer(FtpServerKind kind, FtpServerOptions options = {});
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  FtpServerKind kind() const { return kind_; }
  std::uint16_t port() const { return port_; }
  // The test user's login on this server (host 127.0.0.1).
  ConnectConfig config(ProtocolKind protocol) const;
  // vsftpd only: the folder anonymous logins see.
  const std::filesystem::path& anonymous_root() const { return anon_root_; }
  std::string log() const;

 private:
  void write_config();
  void start();
  void stop();

  FtpServerKind kind_;
  FtpServerOptions options_;
  TempDir dir_;
  std::filesystem::path anon_root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Where scripts/setup.d/20-ftp-servers unpacked proftpd and pure-ftpd.
std::filesystem::path ftp_servers_root();
// The rig's own server scripts (tests/support/peers).
std::filesystem::path peer_script(const std::string& name);
// Debian's Python, which has the servers' modules.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

}  // namespace wendrel::test
