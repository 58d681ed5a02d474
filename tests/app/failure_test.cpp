// Failure reporting: a failure in any thread leaves one "panic" line and one
// "backend-error" event, and the process goes on.

#include <gtest/gtest.h>

#include <thread>

#include "log/app_log.h"
#include "startup/failure.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

class FailureReport : public ::testing::Test {
 protected:
  FailureReport() {
    reset_log_path_for_tests();
    set_log_path(dir / "wendrel.log");
    install_failure_reporter(&shell);
  }
  ~FailureReport() override {
    install_failure_reporter(nullptr);
    reset_log_path_for_tests();
  }
  std::vector<std::string> panic_lines() {
    std::vector<std::string> out;
    std::string text = wendrel::test::read_file(dir / "wendrel.log");
    std::size_t start = 0;
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      std::string line = text.substr(start, nl - start);
      if (line.find(" panic ") != std::string::npos) out.push_back(line.substr(line.find(" panic ") + 7));
      start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }
  wendrel::test::TempDir dir{"wendrel-failure"};
  fakes::FakeShell shell;
};

TEST_F(FailureReport, AFailureInAThreadIsLoggedAndSentOnceWithWhereAndWhichThread) {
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
    auto before = panic_lines().size();
    std::thread t([&] {
      if (!c.thread_name.empty()) set_thread_name(c.thread_name);
      run_guarded(c.fail);
    });
    t.join();
    auto lines = panic_lines();
    ASSERT_EQ(lines.size(), before + 1);
    const std::string& msg = lines.back();
    std::string thread = c.thread_name.empty() ? "unnamed" : c.thread_name;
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
  write_log("info", "still logging");
  EXPECT_NE(wendrel::test::read_file(dir / "wendrel.log").find("info  still logging"), std::string::npos);
}

}  // namespace
}  // namespace wendrel::app
