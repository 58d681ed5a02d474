#pragma once
// A ready SFTP connection for tests: an sshd with a key of its own
// authorised for the test user, a temporary HOME (so the trusted-host-key
// file is private to the test) and a folder owned by the test user for the
// files the server side reads and writes. connect() opens a real session
// (tcp_connect + ssh_open_session, host key accepted and stored) and starts
// an SftpTransport on it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/records.h"
#include "sftp/sftp_transport.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace wendrel::test {

struct SftpFixture {
  // Only an ed25519 host key by default: quicker to make, and SFTP tests do
  // not care which key type the server has.
  static SshdOptions quick_options();
  explicit SftpFixture(SshdOptions options = quick_options());

  TempHome home;
  Sshd sshd;
  TempDir keys;
  std::filesystem::path key;
  UserDir dir;  // the server-side working folder (also reachable locally)

  // Key-file login as the test user, host key accepted and stored. A port
  // other than 0 reaches the server through something listening there (a
  // TcpProxy in front of it).
  ConnectConfig config(std::uint16_t port = 0) const;
  // A started transport; throws std::runtime_error with the error's text.
  std::unique_ptr<SftpTransport> connect(std::uint16_t port = 0) const;

  // The remote (and local) path of rel inside dir.
  std::string path(const std::string& rel) const { return (dir.path() / rel).string(); }
  // Writes a file inside dir owned by the test user, so the server may
  // replace or remove it.
  void put(const std::string& rel, const std::string& bytes) const;
  // Makes a folder inside dir owned by the test user.
  void make_dir(const std::string& rel) const;

 private:
  // The entry directly inside dir on the way to p (dir itself when p is dir).
  std::filesystem::path top_of(const std::filesystem::path& p) const;
};

// Hands a path (and everything under it) to the test user.
void give_to_test_user(const std::filesystem::path& p);

}  // namespace wendrel::test
