// The application, window and log commands and the close guard, through the
// dispatcher with the real bodies.

#include <gtest/gtest.h>

#include <future>

#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "fake_shell.h"
#include "links/links.h"
#include "log/app_log.h"
#include "runtime/async_pool.h"
#include "sessions/sessions.h"
#include "state/close_guard.h"
#include "state/process_state.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

using nlohmann::json;

// Runs commands through a real Dispatcher and the real registry against a FakeShell, which records
// what the commands ask of the desktop. The log goes to a temporary folder of the test's own, so
// tests can read back exactly what they caused.
class AppCommands : public ::testing::Test {
 protected:
  AppCommands() {
    register_all_commands(registry);
    reset_log_path_for_tests();
    set_log_path(dir / "wendrel.log");
    // The quitting flag, the unfinished count and the queued URLs live outside the fixture. They
    // are reset here so that one test's values do not reach the next.
    QUITTING.store(false);
    UNFINISHED_TRANSFERS.store(0);
    (void)take_pending_urls();
  }
  // The body runs before the members are destroyed, so the log path is dropped while its folder
  // still exists.
  ~AppCommands() override { reset_log_path_for_tests(); }

  // Sends one command and waits for its answer, returned as the ok flag and the value. The reply
  // fulfils a promise, so it may come during invoke_handler or later, but only once: a second
  // set_value would throw.
  std::pair<bool, json> call(const std::string& name, json args = json::object()) {
    Dispatcher d(shell, sessions, registry, pool);
    std::promise<std::pair<bool, json>> p;
    CommandRequest req;
    req.name = name;
    req.args = std::move(args);
    req.reply = [&p](bool ok, json v) { p.set_value({ok, std::move(v)}); };
    EXPECT_TRUE(d.invoke_handler(std::move(req)));
    auto f = p.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  std::string log() { return wendrel::test::read_file(dir / "wendrel.log"); }

  wendrel::test::TempDir dir{"wendrel-appcmd"};
  fakes::FakeShell shell;
  Sessions sessions;
  AsyncPool pool;
  CommandRegistry registry;
};

TEST_F(AppCommands, LogEventWritesAnyLevelAsGiven) {
  for (const char* level : {"warn", "debug", "", "verbose-trace"})
    EXPECT_EQ(call("log_event", {{"level", level}, {"message", "m"}}).second, nullptr);
  std::string text = log();
  // The level is padded to five characters and followed by one space: "warn" gets two spaces after
  // it, "debug" one, and the empty level leaves a blank column. "verbose-trace" is longer than the
  // column and is written uncut.
  EXPECT_NE(text.find("Z warn  m\n"), std::string::npos);
  EXPECT_NE(text.find("Z debug m\n"), std::string::npos);
  EXPECT_NE(text.find("Z       m\n"), std::string::npos);
  EXPECT_NE(text.find("Z verbose-trace m\n"), std::string::npos);
}

TEST_F(AppCommands, LogDirNamesTheLogFolderOrNull) {
  EXPECT_EQ(call("log_dir").second, dir.str());
  reset_log_path_for_tests();
  EXPECT_EQ(call("log_dir").second, nullptr);
  // With no log path set, logging still answers null instead of failing.
  EXPECT_EQ(call("log_event", {{"level", "info"}, {"message", "nowhere"}}).second, nullptr);
}

TEST_F(AppCommands, AFailedNotificationCostsOneWarnLineAndStillAnswersNull) {
  shell.notify_error = "no notification service";
  auto [ok, v] = call("notify", {{"title", ""}, {"body", ""}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(v, nullptr);
  EXPECT_NE(log().find("Z warn  notification failed: no notification service\n"), std::string::npos);
  // With the error cleared the same command reaches the shell, whose record joins title and body
  // with "|".
  shell.notify_error.reset();
  call("notify", {{"title", "Done"}, {"body", "3 files"}});
  EXPECT_EQ(shell.calls.back(), "notify Done|3 files");
}

TEST_F(AppCommands, TheTransfersWindowIsCreatedOnceThenOnlyFocused) {
  EXPECT_EQ(call("open_transfers_window").second, nullptr);
  EXPECT_EQ(call("open_transfers_window").second, nullptr);
  std::vector<std::string> expected = {"create transfers index.html#transfers Transfers 580x420 min 420x220",
                                       "focus transfers"};
  EXPECT_EQ(shell.calls, expected);
  // Taking the window out of the fake's set sends the command down the create path again, where
  // create_error applies. Were it still listed, the command would only focus it.
  shell.windows.erase("transfers");  // the user closed it
  shell.create_error = "no display";
  auto [ok, v] = call("open_transfers_window");
  EXPECT_FALSE(ok);
  EXPECT_EQ(v, "no display");
}

TEST_F(AppCommands, TheCloseGuardFollowsTheUnfinishedCount) {
  // Only the second row is held back: transfers unfinished, not quitting, the main window closing,
  // and that window present. Each other row changes one of these four conditions and is let
  // through.
  struct Case {
    std::uint32_t unfinished;
    bool quitting;
    std::string window;
    bool main_exists;
    bool let_through;
  } cases[] = {
      {0, false, "main", true, true},      {3, false, "main", true, false}, {3, true, "main", true, true},
      {3, false, "transfers", true, true}, {3, false, "main", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.unfinished) + " " + c.window);
    // Events and calls are cleared for each row, because the checks below compare the whole record
    // and would otherwise count earlier rows.
    shell.events.clear();
    shell.calls.clear();
    if (c.main_exists) shell.windows.insert("main");
    else shell.windows.erase("main");
    QUITTING.store(c.quitting);
    // The count is set through the command instead of the atomic, so the row also checks that the
    // command feeds the guard.
    call("set_unfinished_transfers", {{"n", c.unfinished}});
    EXPECT_EQ(on_close_requested(shell, c.window), c.let_through);
    EXPECT_EQ(shell.events_named("quit-requested").size(), c.let_through ? 0u : 1u);
    if (!c.let_through) {
      std::vector<std::string> expected = {"show main", "focus main"};
      EXPECT_EQ(shell.calls, expected);
    }
  }
  // An exit request with a code always goes on; one without follows the guard.
  QUITTING.store(false);
  // The last row removed the main window, and without it the guard lets everything through.
  shell.windows.insert("main");
  UNFINISHED_TRANSFERS.store(2);
  EXPECT_TRUE(on_exit_requested(shell, true));
  EXPECT_FALSE(on_exit_requested(shell, false));
  call("set_unfinished_transfers", {{"n", 0}});
  EXPECT_TRUE(on_exit_requested(shell, false));
}

TEST_F(AppCommands, QuitAppLiftsTheGuardAndExitsWithZero) {
  call("set_unfinished_transfers", {{"n", 3}});
  EXPECT_EQ(call("quit_app").second, nullptr);
  EXPECT_TRUE(QUITTING.load());
  EXPECT_EQ(shell.exit_codes, std::vector<int>{0});
  // The count is still 3, so it is the quitting flag alone that lets the close through.
  EXPECT_TRUE(on_close_requested(shell, "main"));
}

TEST_F(AppCommands, TakePendingUrlsAnswersTheQueueOnce) {
  queue_sftp_urls(shell, {"sftp://a/", "sftp://b/"});
  EXPECT_EQ(call("take_pending_urls").second, json({"sftp://a/", "sftp://b/"}));
  // The first call emptied the queue; an empty queue answers an empty array, not null.
  EXPECT_EQ(call("take_pending_urls").second, json::array());
}

}  // namespace
}  // namespace wendrel::app
