#pragma once
// The real-peer rig for SSH: an OpenSSH sshd on 127.0.0.1 with its own host
// keys and config, a non-root test user, key files, an ssh-agent and a
// temporary HOME. Each fixture stops what it started.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace wendrel::test {

// The non-root account the tests log in as (created once, race-safe).
struct TestUser {
  std::string name;      // "wendreltest"
  std::string password;  // its known password
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;  // /home/wendreltest
};
const TestUser& test_user();

struct SshdOptions {
  bool password = true;
  bool kbd_interactive = false;  // switches UsePAM on (PAM checks the user's password)
  bool pubkey = true;
  bool tcp_forwarding = true;
  std::string listen_address = "127.0.0.1";
  std::vector<std::string> host_key_types = {"ed25519", "rsa", "ecdsa"};
  std::string extra_config;  // appended to sshd_config
  // What serves the sftp subsystem: OpenSSH's own, or a program such as
  // /usr/libexec/gesftpserver.
  std::string sftp_subsystem = "internal-sftp";
};

class Sshd {
 public:
  explicit Sshd(SshdOptions options = {});
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& host() const { return options_.listen_address; }
  // "SHA256:..." of one of the server's host keys (type "ed25519", "rsa", "ecdsa").
  std::string fingerprint(const std::string& type) const;
  // Stops the server, optionally makes new host keys, starts it again on the same port.
  void restart(bool new_host_keys);
  void stop();
  bool running() const { return pid_ > 0; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Replaces this server's authorized keys (for the test user) with these
  // keys' public halves (the ".pub" beside each private key).
  void authorize_keys(const std::vector<std::filesystem::path>& private_keys);
  // The server's own log (sshd -e), for diagnosing a failing test.
  std::string log() const;

 private:
  void write_config();
  void make_host_keys();
  void start();

  SshdOptions options_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A fresh key pair in dir: returns the private key's path ("<dir>/<name>",
// public key beside it as .pub). type "ed25519" or "rsa".
std::filesystem::path make_key(const std::filesystem::path& dir, const std::string& name,
                               const std::string& type = "ed25519", const std::string& passphrase = "");

// A real ssh-agent; sets SSH_AUTH_SOCK while alive (restored afterwards).
class SshAgent {
 public:
  SshAgent();
  ~SshAgent();
  SshAgent(const SshAgent&) = delete;
  SshAgent& operator=(const SshAgent&) = delete;
  void add(const std::filesystem::path& private_key);
  const std::string& socket_path() const { return sock_; }

 private:
  TempDir dir_;
  std::string sock_;
  std::string old_sock_;
  bool had_old_ = false;
  pid_t pid_ = -1;
};

// Points HOME (and the XDG folders) at a fresh temporary folder while alive.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// A folder owned by the test user (for files the server side writes), removed afterwards.
class UserDir {
 public:
  UserDir();
  ~UserDir();
  UserDir(const UserDir&) = delete;
  UserDir& operator=(const UserDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// A free TCP port on 127.0.0.1 (bound and released).
std::uint16_t free_port();

// A TCP socket listening on 127.0.0.1 at a port the system picks (in *port)
// with this backlog; -1 when it cannot be made. The caller closes it.
int listen_loopback(int backlog, std::uint16_t* port);

// Runs argv (no shell), waits, returns the exit status; output goes to *out when given.
int run_command(const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace wendrel::test
