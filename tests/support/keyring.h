#pragma once
// A real Secret Service for the tests: a private D-Bus session bus
// (dbus-daemon --session) with gnome-keyring-daemon's secrets component on
// it, its login keyring unlocked with a password handed over on standard
// input, everything under a temporary HOME. Started once per test program
// and kept until the program ends: the client library's bus connection ends
// the process when its bus goes away, so the bus must outlive every store
// call. The daemons end with the program (parent-death signal).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace wendrel::test {

class KeyringRig {
 public:
  // Starts the rig on first use and points DBUS_SESSION_BUS_ADDRESS, HOME and
  // the XDG folders of this process at it. Fails the calling test (and
  // answers null) when a daemon doesn't come up.
  static KeyringRig* shared();

  const std::filesystem::path& home() const { return home_; }
  const std::string& bus_address() const { return bus_address_; }
  // The keyring daemon's process (a test may stop and continue it, so that
  // the keyring hangs for a while and then answers again).
  pid_t keyring_pid() const { return keyring_; }

  // What `secret-tool lookup service <service> account <account>` prints,
  // or none when it finds nothing.
  std::optional<std::string> lookup(const std::string& service, const std::string& account) const;

  // Starts the keyring daemon anew as start() does, in place of whichever
  // one serves the Secret Service now (the bus starts one of its own when
  // ours ends): the login collection unlocked, made anew when it was
  // deleted. For cases that lock, delete or crash it, so each starts from
  // the same keyring whatever ran before it in the program. The caller's
  // libsecret still holds its session with the daemon before.
  bool restart_keyring();

 private:
  KeyringRig() = default;
  bool start();
  // Starts gnome-keyring-daemon with the login password on its input
  // (with replace: taking the name from the one there) and waits until the
  // Secret Service answers from it.
  bool start_keyring(bool replace);

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string bus_address_;
  pid_t keyring_ = -1;
};

// Points this process at a bus address that no one listens on, so that every
// Secret Service call fails as "no service reachable". For test programs
// (each case runs as a process of its own) that never start the rig.
void use_unreachable_session_bus(const std::filesystem::path& scratch);

}  // namespace wendrel::test
