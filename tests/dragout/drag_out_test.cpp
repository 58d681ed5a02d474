// drag_out's hand-off to the shell: one answer per call whatever the shell
// does, a cancel counted as success, and the log line of the drag's end.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/fake_shell.h"
#include "dragout/drag_answer.h"
#include "dragout/drag_out.h"

namespace wendrel::app {
namespace {

// A shell whose drag does what the case asks, on a thread of its own, as the
// UI thread would.
class DragShell : public fakes::FakeShell {
 public:
  std::function<void(DragOutAnswer&)> drag;
  std::optional<std::string> refuse;
  int calls = 0;
  std::vector<std::string> got;

  std::optional<std::string> start_drag_out(const std::string&, std::vector<std::string> paths,
                                            std::shared_ptr<DragOutAnswer> answer) override {
    ++calls;
    got = paths;
    if (refuse) return refuse;
    std::thread([this, answer = std::move(answer)]() mutable {
      if (drag) drag(*answer);
      answer.reset();
    }).detach();
    return std::nullopt;
  }
};

TEST(DragOut, OneAnswerPerCallWhateverTheDragSends) {
  struct Case {
    const char* what;
    std::function<void(DragOutAnswer&)> drag;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a drop", [](DragOutAnswer& a) { a.ended(true); }, std::nullopt},
      {"a cancel", [](DragOutAnswer& a) { a.ended(false); }, std::nullopt},
      {"a failure", [](DragOutAnswer& a) { a.failed("no pointer"); }, std::string("no pointer")},
      {"only the first of several",
       [](DragOutAnswer& a) {
         a.failed("first");
         a.ended(true);
         a.failed("third");
       },
       std::string("first")},
      {"nothing sent", [](DragOutAnswer&) {}, std::string("receiving on a closed channel")},
  };
  for (const auto& c : cases) {
    DragShell shell;
    shell.drag = c.drag;
    EXPECT_EQ(drag_out(shell, "main", {"/tmp/a", "/tmp/b"}), c.expected) << c.what;
    EXPECT_EQ(shell.got, (std::vector<std::string>{"/tmp/a", "/tmp/b"})) << c.what;
  }
}

TEST(DragOut, AnEmptyListAnswersAtOnceAndARefusalIsTheShellsText) {
  DragShell shell;
  EXPECT_EQ(drag_out(shell, "main", {}), std::nullopt);
  EXPECT_EQ(shell.calls, 0);
  shell.refuse = "unsupported window handle";
  EXPECT_EQ(drag_out(shell, "main", {"/tmp/a"}), std::optional<std::string>("unsupported window handle"));
}

}  // namespace
}  // namespace wendrel::app
