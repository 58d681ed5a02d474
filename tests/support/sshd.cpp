/*
 * Runs real OpenSSH programs for tests and sets up the account, keys and environment they need. An
 * Sshd makes its host keys, then writes its config and starts the daemon for a chosen port; a
 * restart reuses that config. The account is shared by the test processes on the machine, while
 * keys, config and logs live in temporary folders. SshAgent and TempHome change the environment of
 * the whole process and put the old values back when destroyed.
 */
#include "support/sshd.h"

#include "support/daemon.h"
#include "support/made_once.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace wendrel::test {

namespace {

constexpr const char* kUserName = "wendreltest";
constexpr const char* kUserPassword = "wendrel-Test-pw1";

// Turns a non-zero exit status into an exception that carries the command's output, so a failed
// setup step shows its cause.
void must(int rc, const std::string& what, const std::string& out = {}) {
  if (rc != 0) throw std::runtime_error(what + " failed (" + std::to_string(rc) + "): " + out);
}

void chmod_path(const fs::path& p, mode_t mode) { ::chmod(p.c_str(), mode); }

}  // namespace

// If the setup throws, call_once leaves the flag unset and the next caller tries again. The
// returned reference stays valid until the program exits.
const TestUser& test_user() {
  static TestUser user;
  static std::once_flag once;
  std::call_once(once, [] {
    // Several test processes may start at once: create the account under a file lock.
    int lock = ::open("/tmp/wendrel-test-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    // Checked while holding the lock: a process that waited for another one's useradd finds the
    // account here and skips creating it.
    if (!::getpwnam(kUserName)) {
      std::string out;
      must(run_command({"useradd", "--create-home", "--shell", "/bin/bash", kUserName}, &out), "useradd", out);
    }
    // Keep the password known even if an earlier run changed it: once per
    // run when the run keeps its fixtures, else in every process.
    auto set_password = [](const fs::path&) {
      std::string out;
      const std::string line = std::string(kUserName) + ":" + kUserPassword;
      const fs::path tmp = "/tmp/wendrel-test-user.chpasswd";
      {
        // The inner scope closes the stream, so the line is on disk before the shell opens the
        // file for chpasswd.
        std::ofstream f(tmp);
        f << line << "\n";
      }
      must(run_command({"sh", "-c", "chpasswd < " + tmp.string()}, &out), "chpasswd", out);
      fs::remove(tmp);
    };
    // Without a kept result from made_once the password is set directly. The lambda ignores its
    // path argument, so an empty one will do.
    if (!made_once("test-user-password", set_password)) set_password({});
    ::flock(lock, LOCK_UN);
    ::close(lock);
    // Looked up afresh because the account may have been created just above. getpwnam returns
    // storage that a later call may overwrite, hence the copies.
    const passwd* pw = ::getpwnam(kUserName);
    if (!pw) throw std::runtime_error("test user missing");
    user.name = kUserName;
    user.password = kUserPassword;
    user.uid = pw->pw_uid;
    user.gid = pw->pw_gid;
    user.home = pw->pw_dir;
  });
  return user;
}

Sshd::Sshd(SshdOptions options) : options_(std::move(options)), dir_("wendrel-sshd") {
  test_user();
  // sshd reads authorized_keys with the rights of the user logging in, so that user must be able
  // to enter this folder and read the file.
  chmod_path(dir_.path(), 0755);
  ::mkdir("/run/sshd", 0755);
  make_host_keys();
  { std::ofstream f(dir_.path() / "authorized_keys"); }
  chmod_path(dir_.path() / "authorized_keys", 0644);
  // The config names port_, so it is written inside the callback, once the port is chosen, and
  // again for every further try.
  start_on_free_port(port_, [this] {
    write_config();
    start();
  });
}

Sshd::~Sshd() { stop(); }

void Sshd::make_host_keys() {
  // The n-th set of host keys of this process: made once per run when the
  // run keeps such fixtures (an RSA key takes about a second), so the servers
  // and restarts of one process still get keys of their own.
  static std::atomic<int> sets{0};
  // The first server of a process takes set 0, with names such as "sshd-ed25519-0"; a second
  // server or a restart with new keys takes set 1. All key types of one call share the number.
  const int set = sets++;
  for (const auto& type : options_.host_key_types) {
    const std::string file = "ssh_host_" + type + "_key";
    const fs::path key = dir_.path() / file;
    // ssh-keygen asks before overwriting an existing file, which would hold up a restart that
    // makes new keys.
    fs::remove(key);
    fs::remove(key.string() + ".pub");
    auto keygen = [&type](const fs::path& path) {
      std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", "", "-f", path.string()};
      // Position 4 is just after the type, giving "-t rsa -b 3072 -N ...".
      if (type == "rsa") argv.insert(argv.begin() + 4, {"-b", "3072"});
      std::string out;
      must(run_command(argv, &out), "ssh-keygen host key", out);
    };
    const auto kept =
        made_once("sshd-" + type + "-" + std::to_string(set), [&](const fs::path& folder) { keygen(folder / file); });
    // The kept pair is copied, so this server works on files in its own folder and the kept ones
    // stay as they are.
    if (kept) copy_files(*kept, dir_.path());
    else keygen(key);
  }
}

void Sshd::write_config() {
  // Truncating drops the lines of an earlier try with another port. The stream closes on return,
  // before start() hands the file to sshd.
  std::ofstream f(dir_.path() / "sshd_config", std::ios::trunc);
  f << "Port " << port_ << "\n"
    << "ListenAddress " << options_.listen_address << "\n";
  // These names must match the files make_host_keys() creates.
  for (const auto& type : options_.host_key_types)
    f << "HostKey " << (dir_.path() / ("ssh_host_" + type + "_key")).string() << "\n";
  // sshd takes the first value it finds for most keywords, so extra_config at the end can add
  // settings but generally not override those above. Being last also lets it open a Match block
  // without capturing the lines written here.
  f << "PidFile none\n"
    << "UsePAM " << (options_.kbd_interactive ? "yes" : "no") << "\n"
    << "PasswordAuthentication " << (options_.password ? "yes" : "no") << "\n"
    << "KbdInteractiveAuthentication " << (options_.kbd_interactive ? "yes" : "no") << "\n"
    << "PubkeyAuthentication " << (options_.pubkey ? "yes" : "no") << "\n"
    << "AuthorizedKeysFile " << (dir_.path() / "authorized_keys").string() << "\n"
    << "StrictModes no\n"
    << "PermitRootLogin no\n"
    << "AllowUsers " << kUserName << "\n"
    << "AllowTcpForwarding " << (options_.tcp_forwarding ? "yes" : "no") << "\n"
    << "UseDNS no\n"
    << "MaxStartups 100:30:200\n"
    << "MaxSessions 100\n"
    << "MaxAuthTries 20\n"
    << "LoginGraceTime 60\n"
    << "PrintMotd no\n"
    << "Subsystem sftp " << options_.sftp_subsystem << "\n"
    << options_.extra_config << "\n";
}

// With -D sshd stays in the foreground, so pid_ is the listener itself and not a parent that has
// already exited. Returns once the port accepts connections, otherwise throws with the server's
// log.
void Sshd::start() {
  const std::string config = (dir_.path() / "sshd_config").string();
  // -r: each connection is served by a fork of the listener rather than a
  // fresh sshd that loads its libraries, configuration and host keys again,
  // 15 % of an SFTP suite's CPU. The host keys and configuration
  // don't change while a server runs (restart() starts a new one).
  pid_ = spawn_daemon({"/usr/sbin/sshd", "-D", "-r", "-e", "-f", config, "-E", (dir_.path() / "sshd.log").string()},
                      dir_.path() / "sshd.stderr");
  if (wait_until_listening(pid_, options_.listen_address, port_)) return;
  const bool exited = daemon_exited(pid_);
  // An exited daemon leaves nothing to stop; clearing pid_ makes running() report false.
  if (exited) pid_ = -1;
  else stop();
  throw std::runtime_error(std::string(exited ? "sshd exited at start: " : "sshd did not start listening: ") + log());
}

void Sshd::stop() { stop_daemon(pid_); }

// The config is not rewritten, so the port and options stay the same. A failed start is tried
// again after 100 ms: attempts 0 to 20 make 21 tries with 20 pauses, about 2 s of waiting besides
// the starts themselves, and then the last error is passed on.
void Sshd::restart(bool new_host_keys) {
  stop();
  if (new_host_keys) make_host_keys();
  for (int attempt = 0;; ++attempt) {
    try {
      start();
      return;
    } catch (const std::exception&) {
      if (attempt == 20) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

std::string Sshd::fingerprint(const std::string& type) const {
  std::string out;
  must(
      run_command(
          {"ssh-keygen", "-l", "-E", "sha256", "-f", (dir_.path() / ("ssh_host_" + type + "_key.pub")).string()}, &out),
      "ssh-keygen -l", out);
  std::istringstream in(out);
  // The output reads like "256 SHA256:... comment (ED25519)", so the second word is the
  // fingerprint.
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

// sshd opens this file at login, so a change takes effect for the next login without a restart.
// Each .pub ends in a newline, which keeps the joined keys on separate lines; an empty list leaves
// no key accepted.
void Sshd::authorize_keys(const std::vector<fs::path>& private_keys) {
  std::string all;
  for (const auto& k : private_keys) all += read_file(k.string() + ".pub");
  write_file(dir_.path() / "authorized_keys", all);
  chmod_path(dir_.path() / "authorized_keys", 0644);
}

std::string Sshd::log() const { return read_file(dir_.path() / "sshd.log"); }

// An empty passphrase leaves the private key unencrypted. An existing pair of the same name is
// replaced, and the name also becomes the key's comment.
fs::path make_key(const fs::path& dir, const std::string& name, const std::string& type,
                  const std::string& passphrase) {
  const fs::path key = dir / name;
  fs::remove(key);
  fs::remove(key.string() + ".pub");
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", name, "-f", key.string()};
  if (type == "rsa") argv.insert(argv.begin() + 4, {"-b", "3072"});
  std::string out;
  must(run_command(argv, &out), "ssh-keygen", out);
  return key;
}

SshAgent::SshAgent() : dir_("wendrel-agent") {
  sock_ = (dir_.path() / "agent.sock").string();
  // The flag tells a variable that was set but empty from one that was not set, so the destructor
  // can restore either state.
  if (const char* old = std::getenv("SSH_AUTH_SOCK")) {
    had_old_ = true;
    old_sock_ = old;
  }
  pid_ = spawn_daemon({"ssh-agent", "-D", "-a", sock_}, dir_.path() / "agent.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The socket's appearance shows that the agent is up; SSH_AUTH_SOCK is pointed at it only after
  // that.
  while (!fs::exists(sock_)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("ssh-agent did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::setenv("SSH_AUTH_SOCK", sock_.c_str(), 1);
}

SshAgent::~SshAgent() {
  stop_daemon(pid_);
  if (had_old_) ::setenv("SSH_AUTH_SOCK", old_sock_.c_str(), 1);
  else ::unsetenv("SSH_AUTH_SOCK");
}

void SshAgent::add(const fs::path& private_key) {
  std::string out;
  // Passing the socket through env ties ssh-add to this agent, even if SSH_AUTH_SOCK has since
  // changed in the process.
  must(run_command({"env", "SSH_AUTH_SOCK=" + sock_, "ssh-add", "-q", private_key.string()}, &out), "ssh-add", out);
}

TempHome::TempHome() : dir_("wendrel-home") {
  const fs::path base = dir_.path();
  const std::pair<const char*, fs::path> vars[] = {
      {"HOME", base},
      {"XDG_CONFIG_HOME", base / ".config"},
      {"XDG_DATA_HOME", base / ".local/share"},
      {"XDG_CACHE_HOME", base / ".cache"},
  };
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    // The bool records whether the variable existed, so the destructor unsets the ones that did
    // not instead of leaving them empty.
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    ::setenv(name, value.c_str(), 1);
  }
  // Removed rather than redirected, so code that consults it cannot find a home outside the
  // temporary folder.
  const char* old = std::getenv("USERPROFILE");
  saved_.push_back({"USERPROFILE", {old != nullptr, old ? old : ""}});
  ::unsetenv("USERPROFILE");
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value.first) ::setenv(name.c_str(), value.second.c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

UserDir::UserDir() {
  const TestUser& u = test_user();
  std::string tmpl = (fs::temp_directory_path() / "wendrel-userdir-XXXXXX").string();
  // mkdtemp fills in the XXXXXX within the string itself, so tmpl holds the real path afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (::chown(path_.c_str(), u.uid, u.gid) != 0) throw std::runtime_error("chown failed");
  ::chmod(path_.c_str(), 0755);
}

UserDir::~UserDir() {
  std::error_code ec;
  // Gives the owner full rights on folders a test may have locked, so remove_all can empty them.
  // The iterator enters a folder on the next increment, after its rights were widened. Symlinks
  // are skipped because the change would reach their targets. Errors go to ec, as a destructor
  // must not throw.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

}  // namespace wendrel::test
