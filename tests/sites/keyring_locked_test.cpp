// The harness's gnome-keyring with its login collection locked: a password
// can't be stored there, and when unlocking waits for an answer that never
// comes, the wait ends after the limit with the "unavailable" text instead
// of holding the save for minutes. Nothing is stored either way. With the
// collection deleted, every call says so in plain words, never with the
// D-Bus object path the keyring's own message names. Each case starts from
// a keyring daemon of its own with the login collection unlocked, no
// prompter and the usual wait, whatever ran before it in the program: the
// unanswered prompt ends gnome-keyring (it aborts on "perform_next_unlock:
// assertion failed") and the bus then starts another with the login
// collection locked.

#include <gtest/gtest.h>
#include <signal.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/dispatch_harness.h"
#include "secrets/secret_store.h"
#include "support/keyring.h"
#include "support/sshd.h"

// libsecret's own call (the library comes with the application's): drops
// the process's connection to the Secret Service, so the next call makes one.
extern "C" void secret_service_disconnect(void);

namespace wendrel::app {
namespace {

const std::string kUnavailable = "The system keychain is unavailable (Couldn't access platform secure storage: ";

// Locks the login collection through the Secret Service itself.
void lock_login_collection() {
  std::string out;
  ASSERT_EQ(test::run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                               "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                               "array:objpath:/org/freedesktop/secrets/collection/login"},
                              &out),
            0)
      << out;
}

// Where the prompter that never answers writes its process id.
std::filesystem::path silent_prompter_pid(const std::filesystem::path& home) { return home / "silent-prompter.pid"; }

// The unlock prompt asks the bus for gnome-keyring's prompter; this one is
// started by the bus but never takes its name, so the prompt never answers.
void install_silent_prompter(const std::filesystem::path& home) {
  const auto dir = home / ".local/share/dbus-1/services";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "org.gnome.keyring.SystemPrompter.service")
      << "[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=/bin/sh -c 'echo $$ > "
      << silent_prompter_pid(home).string() << "; exec /bin/sleep 30'\n";
  std::string out;
  ASSERT_EQ(test::run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.ReloadConfig"},
                              &out),
            0)
      << out;
}

// Removes the prompter that never answers, when a case installed it, and
// ends it when the bus started it: while it runs, the bus holds every later
// prompt waiting for it to take its name.
void remove_silent_prompter(const std::filesystem::path& home) {
  const auto file = home / ".local/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service";
  if (!std::filesystem::remove(file)) return;
  if (std::ifstream in(silent_prompter_pid(home)); in) {
    pid_t pid = 0;
    if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
  }
  std::filesystem::remove(silent_prompter_pid(home));
  std::string out;
  EXPECT_EQ(test::run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.ReloadConfig"},
                              &out),
            0)
      << out;
}

class LockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = test::KeyringRig::shared();
    ASSERT_NE(rig, nullptr);
    ASSERT_TRUE(rig->restart_keyring());
    // libsecret keeps its session with the daemon it first spoke to: the
    // next call opens one with the daemon there now.
    secret_service_disconnect();
  }
  void TearDown() override {
    if (!rig) return;
    remove_silent_prompter(rig->home());
    set_keyring_wait_limit(std::chrono::seconds(25));
  }
  test::KeyringRig* rig = nullptr;
};

TEST_F(LockedKeyring, StoreFailsAtOnceWithoutAPrompterAndWaitsAtMostTheLimitWithOne) {
  test_harness::DispatchHarness h;
  const auto before = h.call("secret_set", {{"account", "before"}, {"password", "pw"}});
  ASSERT_TRUE(before.ok) << before.value.dump();
  lock_login_collection();

  // No prompter can be started (no display): refused at once.
  auto r = h.call("secret_set", {{"account", "site"}, {"password", "pw-locked"}});
  ASSERT_FALSE(r.ok);
  const auto text = r.value.get<std::string>();
  EXPECT_EQ(text.rfind(kUnavailable, 0), 0u) << text;
  EXPECT_EQ(text.find("pw-locked"), std::string::npos);

  // A prompter that never answers: the wait ends at the limit.
  install_silent_prompter(rig->home());
  set_keyring_wait_limit(std::chrono::milliseconds(1500));
  r = h.call("secret_set", {{"account", "site"}, {"password", "pw-locked"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, kUnavailable + "the keyring did not answer in 2 s)");
  EXPECT_EQ(h.call("secret_get", {{"account", "site"}}).value, nullptr);
  EXPECT_EQ(rig->lookup("net.ostrel.wendrel", "site"), std::nullopt);
}

// The user unlocks the login keyring outside the program, as the desktop's
// own unlock does: the running daemon takes the password on standard input.
void unlock_login_collection(const std::filesystem::path& scratch) {
  const auto pw = scratch / "unlock-again";
  std::ofstream(pw) << "wendrel-test-unlock";
  std::string out;
  ASSERT_EQ(
      test::run_command({"sh", "-c", "gnome-keyring-daemon --unlock --components=secrets < \"$0\"", pw.string()}, &out),
      0)
      << out;
}

// A keyring whose unlock prompt goes unanswered past the wait limit fails
// that save with the "did not answer" text; once the user has unlocked it,
// the next saves, reads and deletes of the same run reach it and succeed
// (they no longer reuse the connection the keyring dropped with the prompt).
TEST_F(LockedKeyring, AfterOneTimeOutTheNextSaveAsksTheKeyringAgain) {
  test_harness::DispatchHarness h;
  ASSERT_TRUE(h.call("secret_set", {{"account", "before"}, {"password", "pw"}}).ok);
  lock_login_collection();
  install_silent_prompter(rig->home());
  set_keyring_wait_limit(std::chrono::milliseconds(1500));
  auto r = h.call("secret_set", {{"account", "site"}, {"password", "pw-0"}});
  EXPECT_EQ(r.value, kUnavailable + "the keyring did not answer in 2 s)");

  unlock_login_collection(rig->home());
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const std::string pw = "pw-" + std::to_string(i);
    r = h.call("secret_set", {{"account", "site"}, {"password", pw}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(h.call("secret_get", {{"account", "site"}}).value, pw);
  }
  EXPECT_EQ(rig->lookup("net.ostrel.wendrel", "site"), "pw-2");
  EXPECT_TRUE(h.call("secret_delete", {{"account", "before"}}).ok);
  EXPECT_EQ(rig->lookup("net.ostrel.wendrel", "before"), std::nullopt);
}

// Deletes the login collection, the default one, through the Secret Service.
void delete_login_collection() {
  std::string out;
  ASSERT_EQ(test::run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                               "/org/freedesktop/secrets/collection/login", "org.freedesktop.Secret.Collection.Delete"},
                              &out),
            0)
      << out;
}

TEST_F(LockedKeyring, AMissingDefaultCollectionIsToldInPlainWordsWithoutItsObjectPath) {
  test_harness::DispatchHarness h;
  const auto before = h.call("secret_set", {{"account", "before"}, {"password", "pw"}});
  ASSERT_TRUE(before.ok) << before.value.dump();
  delete_login_collection();

  const std::string missing =
      "The system keychain is unavailable (Platform secure storage failure: the keyring has no default collection to "
      "keep passwords in (it was deleted or never made; create one in the system's passwords and keys manager) "
      "[org.freedesktop.DBus.Error.UnknownMethod])";
  auto r = h.call("secret_set", {{"account", "site"}, {"password", "pw-gone"}});
  ASSERT_FALSE(r.ok);
  const auto text = r.value.get<std::string>();
  EXPECT_EQ(text, missing);
  EXPECT_EQ(text.find("/org/freedesktop"), std::string::npos) << text;
  EXPECT_EQ(text.find("pw-gone"), std::string::npos);
  // The password it held went with the collection: nothing is left to delete.
  EXPECT_TRUE(h.call("secret_delete", {{"account", "before"}}).ok);
  EXPECT_EQ(h.call("secret_get", {{"account", "site"}}).value, nullptr);
}

}  // namespace
}  // namespace wendrel::app
