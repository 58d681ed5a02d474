/*
 * Gives the test program a private session bus and a keyring daemon with an unlocked login
 * collection, apart from the user's own. Startup points the process's environment at a temporary
 * root, starts the bus, exports its address and only then starts the keyring, which finds the bus
 * through that address. Readiness is judged by asking the bus itself, through command-line tools.
 * The environment changes are process-wide and are not undone.
 */
#include "support/keyring.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon.h"
#include "support/sshd.h"

namespace wendrel::test {
namespace {

// The unique name that owns name on the bus, or "" when none does.
std::string name_owner(const std::string& name) {
  // dbus-send prints the owner as string ":1.5"; skipping the 8 characters up to and including the
  // opening quote leaves :1.5.
  std::string out;
  if (run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.GetNameOwner", "string:" + name},
                  &out) != 0)
    return "";
  const std::size_t at = out.find("string \"");
  if (at == std::string::npos) return "";
  const std::size_t start = at + 8, end = out.find('"', start);
  return end == std::string::npos ? "" : out.substr(start, end - start);
}

// Whether the login collection is there and unlocked.
bool login_unlocked() {
  // A missing collection makes the call fail, which counts as not unlocked.
  std::string out;
  return run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                      "/org/freedesktop/secrets/collection/login", "org.freedesktop.DBus.Properties.Get",
                      "string:org.freedesktop.Secret.Collection", "string:Locked"},
                     &out) == 0 &&
         out.find("boolean false") != std::string::npos;
}

template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check, so a condition met during the final sleep still counts.
  return pred();
}

std::filesystem::path g_root;  // removed when the program ends

void remove_root() {
  // The error_code overload keeps a failed removal from throwing inside an exit handler.
  std::error_code ec;
  if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

}  // namespace

// The start is tried once per process. After a failure each call returns null and adds a test
// failure, without another attempt.
KeyringRig* KeyringRig::shared() {
  // Kept for the whole program on purpose (see the header): never destroyed.
  static KeyringRig* rig = [] {
    static KeyringRig r;
    return r.start() ? &r : nullptr;
  }();
  if (!rig) ADD_FAILURE() << "the keyring rig did not start";
  return rig;
}

bool KeyringRig::start() {
  char tmpl[] = "/tmp/wendrel-keyring-XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  root_ = tmpl;
  g_root = root_;
  std::atexit(remove_root);
  home_ = root_ / "home";
  const auto run = root_ / "run";
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(run);
  // Runtime directories must be accessible to their owner only.
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
  ::unsetenv("DISPLAY");  // no X11 autolaunch of another bus

  const auto socket = root_ / "bus";
  bus_address_ = "unix:path=" + socket.string();
  pid_t bus = spawn_daemon({"dbus-daemon", "--session", "--nofork", "--address=" + bus_address_}, root_ / "bus.log");
  // The wait also ends when the daemon dies, so the second check tells a usable bus from an early
  // exit.
  if (!wait_for([&] { return std::filesystem::exists(socket) || daemon_exited(bus); }, std::chrono::seconds(10)) ||
      daemon_exited(bus))
    return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);

  const auto unlock = root_ / "unlock";  // the login collection's password
  {
    const int fd = ::open(unlock.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const std::string pw = "wendrel-test-unlock";
    if (::write(fd, pw.data(), pw.size()) != static_cast<ssize_t>(pw.size())) {
      ::close(fd);
      return false;
    }
    ::close(fd);
  }
  return start_keyring(false);
}

bool KeyringRig::start_keyring(bool replace) {
  // With replace, the old daemon may still own the name for a while. Remembering its unique name,
  // say :1.5, makes the wait go on until another owner, say :1.9, appears. Without replace this is
  // empty and any owner will do.
  const std::string before = replace ? name_owner("org.freedesktop.secrets") : "";
  std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
  if (replace) argv.push_back("--replace");
  const pid_t old = keyring_;
  // --unlock reads the password from standard input, hence the file handed over here.
  keyring_ = spawn_daemon(argv, root_ / "keyring.log", false, root_ / "unlock");
  const bool up = wait_for(
      [&] {
        // An exit ends the wait early; the check in the return statement then turns it into a
        // failure.
        if (daemon_exited(keyring_)) return true;
        const std::string owner = name_owner("org.freedesktop.secrets");
        return !owner.empty() && owner != before && login_unlocked();
      },
      std::chrono::seconds(15));
  if (old > 0 && old != keyring_) {
    pid_t gone = old;
    stop_daemon(gone);  // replaced, or ended before: reaped either way
  }
  return up && !daemon_exited(keyring_);
}

bool KeyringRig::restart_keyring() {
  if (start_keyring(true)) return true;
  ADD_FAILURE() << "the keyring daemon did not start again";
  return false;
}

std::optional<std::string> KeyringRig::lookup(const std::string& service, const std::string& account) const {
  std::string out;
  // A nonzero exit, as when no item matches, becomes nullopt.
  if (run_command({"secret-tool", "lookup", "service", service, "account", account}, &out) != 0) return std::nullopt;
  return out;
}

// Relies on scratch holding no socket of that name. The change lasts for the rest of the process,
// so later lookups no longer reach the rig's bus unless the address is set back.
void use_unreachable_session_bus(const std::filesystem::path& scratch) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch / "no-bus-here").string()).c_str(), 1);
  ::unsetenv("DISPLAY");
}

}  // namespace wendrel::test
