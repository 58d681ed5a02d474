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

bool name_has_owner(const std::string& name) {
  std::string out;
  const int rc = run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                             &out);
  return rc == 0 && out.find("boolean true") != std::string::npos;
}

template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

std::filesystem::path g_root;  // removed when the program ends

void remove_root() {
  std::error_code ec;
  if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

}  // namespace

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
  if (!wait_for([&] { return std::filesystem::exists(socket) || daemon_exited(bus); }, std::chrono::seconds(10)) ||
      daemon_exited(bus))
    return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);

  const auto unlock = root_ / "unlock";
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
  pid_t keyring = spawn_daemon({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                               root_ / "keyring.log", false, unlock);
  keyring_pid_ = keyring;
  return wait_for([&] { return name_has_owner("org.freedesktop.secrets") || daemon_exited(keyring); },
                  std::chrono::seconds(15)) &&
         !daemon_exited(keyring);
}

std::optional<std::string> KeyringRig::lookup(const std::string& service, const std::string& account) const {
  std::string out;
  if (run_command({"secret-tool", "lookup", "service", service, "account", account}, &out) != 0) return std::nullopt;
  return out;
}

void use_unreachable_session_bus(const std::filesystem::path& scratch) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch / "no-bus-here").string()).c_str(), 1);
  ::unsetenv("DISPLAY");
}

}  // namespace wendrel::test
