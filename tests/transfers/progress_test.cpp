// The progress callbacks on their own: pause, cancel and the speed limit as
// they act inside a running transfer, timed by a clock that only moves when
// something sleeps on it, and the exact text of every xfer payload.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "transfers/fake_clock.h"
#include "transfers/job_progress.h"
#include "transfers/xfer_event.h"

namespace wendrel::app {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using xfer_test::FakeClock;

struct Callbacks : ::testing::Test {
  Callbacks() {
    transfers->session_id = 7;
    progress.clock = clock.clock();
  }
  bool bytes(std::uint64_t done, std::uint64_t total = 0) { return report_transfer_progress(ctx, done, total); }
  bool walk(const TreeEvent& e) { return report_walk_progress(ctx, e); }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> g(mu);
    return emitted;
  }

  std::shared_ptr<SessionTransfers> transfers = std::make_shared<SessionTransfers>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  FakeClock clock;
  JobProgress progress{transfers, cancel, 0, nullptr};
  std::mutex mu;
  std::vector<std::string> emitted;
  EmitAll emit = [this](const std::string& name, const nlohmann::json& payload) {
    std::lock_guard<std::mutex> g(mu);
    emitted.push_back(name + " " + payload.dump());
  };
  ProgressContext ctx{progress, emit, 7, 3};
};

TEST_F(Callbacks, AHundredKibPerSecondPacesTheFirstHalfMebibyteInOneWaitOfSlicesOfAtMost120Ms) {
  EXPECT_EQ(pacing_delay_us(524'288, 100), 5'120'000u);
  transfers->speed_limit = 100;
  ASSERT_TRUE(bytes(524'288, 1'048'576));
  auto sleeps = clock.sleeps();
  EXPECT_EQ(clock.total_us(), 5'120'000);
  ASSERT_EQ(sleeps.size(), 43u);  // 42 slices of 120 ms and one of 80 ms
  for (auto d : sleeps) EXPECT_LE(d, milliseconds(120));
  EXPECT_EQ(sleeps.back(), milliseconds(80));
  EXPECT_EQ(progress.last, 524'288u);
  EXPECT_EQ(texts(),
            std::vector<std::string>{R"(xfer {"done":524288,"event":"progress","id":3,"session":7,"total":1048576})"});

  // The next report paces only the bytes added since.
  clock.clear();
  ASSERT_TRUE(bytes(524'288 + 102'400, 1'048'576));
  EXPECT_EQ(clock.total_us(), 1'000'000);
}

TEST_F(Callbacks, PacingRules) {
  // No limit: no sleep, the count is still followed and every report emitted.
  ASSERT_TRUE(bytes(1000));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(progress.last, 1000u);
  // A report not above the last one is emitted, not paced.
  transfers->speed_limit = 1;
  ASSERT_TRUE(bytes(1000));
  EXPECT_TRUE(clock.sleeps().empty());
  // A wait under one microsecond is skipped.
  transfers->speed_limit = 1ull << 40;
  ASSERT_TRUE(bytes(1001));
  EXPECT_TRUE(clock.sleeps().empty());
  // Huge limits and counts saturate instead of overflowing.
  EXPECT_EQ(pacing_delay_us(~0ull, 1ull << 54), 1u);
  EXPECT_EQ(pacing_delay_us(1, 0), 0u);
  EXPECT_EQ(texts().size(), 3u);
}

TEST_F(Callbacks, CancelAndPauseAreSeenInsideAPacingWait) {
  transfers->speed_limit = 100;
  // Pause after the 5th slice, resume after 3 pause checks: the paused time
  // does not use up the wait.
  clock.on_sleep = [this](std::size_t n) {
    if (n == 5) transfers->paused = true;
    if (n == 8) transfers->paused = false;
  };
  ASSERT_TRUE(bytes(524'288));
  auto sleeps = clock.sleeps();
  EXPECT_EQ(sleeps.size(), 46u);
  EXPECT_EQ(clock.total_us(), 5'120'000 + 3 * 120'000);

  // A cancel in the middle of the wait ends it at the next slice, with no event.
  clock.clear();
  progress.last = 0;
  clock.on_sleep = [this](std::size_t n) {
    if (n == 10) cancel->store(true);
  };
  EXPECT_FALSE(bytes(524'288));
  EXPECT_EQ(clock.sleeps().size(), 10u);
  EXPECT_EQ(texts().size(), 1u);  // only the first report's event
}

TEST_F(Callbacks, PauseHoldsEveryReportAndACancelEndsTheWait) {
  transfers->paused = true;
  clock.on_sleep = [this](std::size_t n) {
    if (n == 4) transfers->paused = false;
  };
  ASSERT_TRUE(walk(tree_event::FileStart{false, 10, "/x", {}, {}}));
  EXPECT_EQ(clock.sleeps(), std::vector<microseconds>(4, milliseconds(120)));

  clock.clear();
  transfers->paused = true;
  clock.on_sleep = [this](std::size_t n) {
    if (n == 2) cancel->store(true);
  };
  EXPECT_FALSE(bytes(10));
  EXPECT_EQ(clock.sleeps().size(), 2u);
  EXPECT_FALSE(walk(tree_event::FileDone{}));
  EXPECT_TRUE(texts().empty());
}

TEST_F(Callbacks, EveryFileOfAFolderJobIsPacedFromItsFirstByte) {
  transfers->speed_limit = 100;
  for (int file = 0; file < 3; ++file) {
    ASSERT_TRUE(walk(tree_event::FileStart{true, 102'400, "/f", {}, {}}));
    ASSERT_TRUE(walk(tree_event::Bytes{102'400, 102'400}));
    ASSERT_TRUE(walk(tree_event::FileDone{}));
  }
  EXPECT_EQ(clock.total_us(), 3'000'000);
  EXPECT_EQ(texts().size(), 3u);  // only byte reports are events
}

TEST_F(Callbacks, AFolderJobReportsTheBytesOfAllItsFilesNotTheCurrentOnes) {
  // Files of 10, 0 (no byte report) and 4 bytes, the last one reported in
  // two steps: each count is the job's, so its end shows the job's 14 bytes.
  ASSERT_TRUE(walk(tree_event::FileStart{false, 10, "/a", {}, {}}));
  ASSERT_TRUE(walk(tree_event::Bytes{10, 10}));
  ASSERT_TRUE(walk(tree_event::FileDone{}));
  ASSERT_TRUE(walk(tree_event::FileStart{false, 0, "/empty", {}, {}}));
  ASSERT_TRUE(walk(tree_event::FileDone{}));
  ASSERT_TRUE(walk(tree_event::FileStart{false, 4, "/b", {}, {}}));
  ASSERT_TRUE(walk(tree_event::Bytes{1, 4}));
  ASSERT_TRUE(walk(tree_event::Bytes{4, 4}));
  ASSERT_TRUE(walk(tree_event::FileDone{}));
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         R"(xfer {"done":10,"event":"progress","id":3,"session":7,"total":10})",
                         R"(xfer {"done":11,"event":"progress","id":3,"session":7,"total":14})",
                         R"(xfer {"done":14,"event":"progress","id":3,"session":7,"total":14})",
                     }));
}

TEST_F(Callbacks, AResumedTransferWaitsOnlyForTheBytesItMoves) {
  transfers->speed_limit = 100;
  progress.last = 1'048'576;  // already present at the target
  ASSERT_TRUE(bytes(1'048'576 + 102'400, 2'097'152));
  EXPECT_EQ(clock.total_us(), 1'000'000);
}

TEST(XferPayloads, EachKindHasItsKeysInOrder) {
  TransferJob job{12, "a \"b\".txt", "/l/a", "/r/a", true, false, -1, true, "", nullptr};
  EXPECT_EQ(xfer_text(xfer_started(3, job)),
            R"({"event":"started","session":3,"id":12,"name":"a \"b\".txt","upload":true,"total":0,)"
            R"("local":"/l/a","remote":"/r/a","is_dir":false,"overwrite":-1})");
  EXPECT_EQ(xfer_text(xfer_progress(3, 12, 5, 0)), R"({"event":"progress","session":3,"id":12,"done":5,"total":0})");
  EXPECT_EQ(xfer_text(xfer_done(3, job)), R"({"event":"done","session":3,"id":12,"name":"a \"b\".txt","upload":true})");
  EXPECT_EQ(xfer_text(xfer_done(3, job, true)),
            R"({"event":"done","session":3,"id":12,"name":"a \"b\".txt","upload":true,"skipped":true})");
  EXPECT_EQ(xfer_text(xfer_failed(3, 12, "not connected")),
            R"({"event":"failed","session":3,"id":12,"message":"not connected"})");
  EXPECT_EQ(xfer_text(xfer_cancelled(4294967295u, 18446744073709551615ull)),
            R"({"event":"cancelled","session":4294967295,"id":18446744073709551615})");
}

}  // namespace
}  // namespace wendrel::app
