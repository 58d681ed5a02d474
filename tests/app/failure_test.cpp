// Failure reporting: a failure in any thread leaves one "panic" line and one
// "backend-error" event, and the process goes on.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fake_shell.h"
#include "local/dir_watcher.h"
#include "local/local_watch.h"
#include "log/app_log.h"
#include "runtime/failure.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

// Each test logs into its own temporary folder and has failures sent to its own shell. The members
// stand below the constructor, yet they are built before its body runs, so the path and the
// pointer it hands out are already good. They are destroyed after the destructor's body, by which
// time the reporter has let go of the shell.
class FailureReport : public ::testing::Test {
 protected:
  FailureReport() {
    reset_log_path_for_tests();
    set_log_path(dir / "wendrel.log");
    install_failure_reporter(&shell);
  }
  ~FailureReport() override {
    // The reporter holds a plain pointer to the shell, so it is detached here, while the shell
    // still exists.
    install_failure_reporter(nullptr);
    reset_log_path_for_tests();
  }
  std::vector<std::string> panic_lines() {
    std::vector<std::string> out;
    std::string text = wendrel::test::read_file(dir / "wendrel.log");
    std::size_t start = 0;
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      // On a last line without a newline, nl is npos and substr cuts the huge length down to what
      // is left of the text.
      std::string line = text.substr(start, nl - start);
      // The searched word with its two blanks is 7 characters long, so a line ending in " panic
      // first (at x" gives "first (at x". Lines of other levels are passed over.
      if (line.find(" panic ") != std::string::npos) out.push_back(line.substr(line.find(" panic ") + 7));
      start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }
  wendrel::test::TempDir dir{"wendrel-failure"};
  fakes::FakeShell shell;
};

TEST_F(FailureReport, AFailureInAThreadIsLoggedAndSentOnceWithWhereAndWhichThread) {
  // The cases differ in what is thrown: a Panic, a standard exception whose text is built at run
  // time, and an int. An int carries no message, so a fixed text is expected for it.
  struct Case {
    std::function<void()> fail;
    std::string thread_name;  // empty: no name of its own
    std::string text;
  } cases[] = {
      {[] { throw Panic("keep-alive lock broken"); }, "", "keep-alive lock broken"},
      {[] { throw std::runtime_error("built " + std::to_string(42)); }, "worker-7", "built 42"},
      {[] { throw 17; }, "", "unknown panic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    shell.events.clear();
    // The log keeps growing over the cases while the events are cleared, so lines are counted
    // against this earlier number.
    auto before = panic_lines().size();
    std::thread t([&] {
      // The name is set from inside the new thread, before the failing call, so that the report
      // can pick it up.
      if (!c.thread_name.empty()) set_thread_name(c.thread_name);
      run_guarded(c.fail);
    });
    t.join();
    auto lines = panic_lines();
    ASSERT_EQ(lines.size(), before + 1);
    const std::string& msg = lines.back();
    std::string thread = c.thread_name.empty() ? "unnamed" : c.thread_name;
    // A search with rfind from position 0 can match at the start alone, which makes this a "starts
    // with" check.
    EXPECT_EQ(msg.rfind(c.text + " (at ", 0), 0u) << msg;
    EXPECT_NE(msg.find("failure_test.cpp:"), std::string::npos) << msg;
    std::string tail = ", thread " + thread + ")";
    EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail) << msg;
    auto events = shell.events_named("backend-error");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, nlohmann::json({{"message", msg}}));
  }
}

TEST_F(FailureReport, AFailureOnTheMainThreadNamesIt) {
  // The thread has to be marked before the failure, because the report is expected to end in
  // "thread main" without a name being set here.
  mark_main_thread();
  run_guarded([] { throw Panic("on the ui thread"); });
  auto lines = panic_lines();
  ASSERT_EQ(lines.size(), 1u);
  std::string tail = ", thread main)";
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
}

TEST_F(FailureReport, LoggingGoesOnAfterAFailureWhileWriting) {
  std::thread t([] { run_guarded([] { throw Panic("first"); }); });
  t.join();
  // This runs after the failed thread has been joined, so it shows that the failure left the log
  // usable, with no lock still held.
  write_log("info", "still logging");
  EXPECT_NE(wendrel::test::read_file(dir / "wendrel.log").find("info  still logging"), std::string::npos);
}

// Waits (bounded) for `n` "backend-error" events.
bool wait_for_errors(fakes::FakeShell& shell, std::size_t n) {
  // 500 rounds of 10 ms give up after about 5 seconds, so a report that does not come fails the
  // test instead of hanging it.
  for (int i = 0; i < 500; ++i) {
    if (shell.events_named("backend-error").size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(FailureReport, AFailureInTheWatchThreadsIsReportedAndTheProcessGoesOn) {
  struct Case {
    const char* thread;
    std::function<std::unique_ptr<DirWatcher>(const std::string& folder)> start;
  } cases[] = {
      {"dir-watcher",
       [](const std::string& folder) {
         return std::move(DirWatcher::watch(folder, [] { throw Panic("watch handler broke"); })).value();
       }},
      {"local-watch",
       [](const std::string& folder) {
         // This case runs with both times at zero; the end of the test sets them to 1000 and 150
         // ms.
         set_local_watch_timing(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
         EXPECT_FALSE(watch_local(folder, [](const std::string&, const nlohmann::json&) {
                        throw Panic("watch handler broke");
                      }).has_value());
         // watch_local gives back no watcher to hold, so a null pointer fills the shared
         // signature.
         return std::unique_ptr<DirWatcher>();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    shell.events.clear();
    const auto before = panic_lines().size();
    // The folder is declared before the watcher, so at the end of each round the watcher is
    // destroyed first, while its folder still exists.
    wendrel::test::TempDir watched("wendrel-watched");
    auto watcher = c.start(watched.str());
    wendrel::test::write_file(watched / "change", "x");
    ASSERT_TRUE(wait_for_errors(shell, 1));
    // The log is read as soon as the event is seen, so this relies on the panic line being written
    // before the event is sent.
    const auto lines = panic_lines();
    ASSERT_EQ(lines.size(), before + 1);
    const std::string tail = std::string(", thread ") + c.thread + ")";
    EXPECT_EQ(lines.back().rfind("watch handler broke (at ", 0), 0u) << lines.back();
    EXPECT_EQ(lines.back().substr(lines.back().size() - tail.size()), tail);
    EXPECT_EQ(shell.events_named("backend-error")[0].second, nlohmann::json({{"message", lines.back()}}));
  }
  set_local_watch_timing(std::chrono::milliseconds(1000), std::chrono::milliseconds(150));
}

TEST_F(FailureReport, AFailureNoThreadCaughtLeavesItsPanicLineBeforeTheProcessEnds) {
  // The fast style forks without starting the test program anew. The child therefore keeps this
  // fixture's log path, and the parent can read the line it wrote.
  GTEST_FLAG_SET(death_test_style, "fast");
  // There is no run_guarded here, so the exception leaves the thread function and the process
  // terminates. The brackets are escaped because the expected output is a regular expression.
  EXPECT_DEATH(std::thread([] {
                 set_thread_name("doomed");
                 throw std::runtime_error("escaped the thread");
               }).join(),
               "unrecoverable failure: escaped the thread \\(at .*, thread doomed\\)");
  const auto lines = panic_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("escaped the thread (at ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace wendrel::app
