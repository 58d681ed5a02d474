// The set-up hook: the log folder and start line, the links the program was
// started with, and logging off without a place for the log.

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_shell.h"
#include "links/links.h"
#include "log/app_log.h"
#include "sessions/sessions.h"
#include "startup/setup.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

// Runs setup_app against a fake shell and a temporary folder, then checks the log file, the
// open-url events and the queued links. The log path and the pending links outlive a single test,
// so the fixture clears both before and after each one. Environment variables belong to the whole
// process, so each test sets them before calling run, and the destructor resets them.
class SetupHook : public ::testing::Test {
 protected:
  SetupHook() {
    reset_log_path_for_tests();
    (void)take_pending_urls();
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
  }
  ~SetupHook() override {
    reset_log_path_for_tests();
    (void)take_pending_urls();
    setenv("HOME", saved_home_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  void run(std::vector<std::string> args) {
    // Without the keep-alive loop nothing goes on using sessions after the fixture has destroyed
    // it.
    setup_app(shell, sessions, SetupOptions{std::move(args), /*start_keep_alive=*/false});
  }
  wendrel::test::TempDir dir{"wendrel-setup"};
  fakes::FakeShell shell;
  Sessions sessions;
  std::string saved_home_;
};

TEST_F(SetupHook, CreatesTheLogFolderWithItsParentsAndWritesTheStartLine) {
  setenv("XDG_DATA_HOME", (dir / "deep" / "share").c_str(), 1);
  run({});
  auto log = dir / "deep" / "share" / "net.ostrel.wendrel" / "logs" / "wendrel.log";
  std::string text = wendrel::test::read_file(log);
  EXPECT_NE(text.find("Z info  started 0.5.1 on linux (x86_64)\n"), std::string::npos) << text;
  EXPECT_TRUE(shell.events_named("open-url").empty());
  EXPECT_TRUE(take_pending_urls().empty());
}

TEST_F(SetupHook, FallsBackToTheHomeFolderAndQueuesAStartUpLinkOnce) {
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", dir.str().c_str(), 1);
  run({"--automation", "SFTP://User@Example.com:22/a b", "https://not/ours"});
  EXPECT_TRUE(std::filesystem::exists(dir / ".local" / "share" / "net.ostrel.wendrel" / "logs" / "wendrel.log"));
  EXPECT_EQ(shell.events_named("open-url").size(), 1u);
  // Of the three arguments only the second is queued: its scheme becomes lower case and its space
  // becomes %20, while User, Example.com and port 22 stay as typed.
  EXPECT_EQ(take_pending_urls(), std::vector<std::string>{"sftp://User@Example.com:22/a%20b"});
}

TEST_F(SetupHook, WithoutAPlaceForTheLogLoggingIsOffForTheRun) {
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  run({});
  EXPECT_FALSE(log_path().has_value());
  write_log("info", "nowhere");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace wendrel::app
