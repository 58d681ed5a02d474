#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "local/local_watch.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace wendrel::app {
namespace {

using test::TempDir;
using test::write_file;
using Clock = std::chrono::steady_clock;

// Collects the events the watch emits, with their arrival times. The watch's
// thread is detached and can still report after a test has ended (the temporary
// folder's removal is a change too), so the sink keeps what it writes into alive.
class Events {
 public:
  using Event = std::pair<std::string, Clock::time_point>;

  EmitAll sink() {
    return [s = state_](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard<std::mutex> g(s->m);
      s->got.emplace_back(name + " " + payload.dump(), Clock::now());
      s->cv.notify_all();
    };
  }
  bool wait_for(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(state_->m);
    return state_->cv.wait_for(lk, limit, [&] { return state_->got.size() >= n; });
  }
  size_t count() { return all().size(); }
  Event last() { return all().back(); }
  std::vector<Event> all() {
    std::lock_guard<std::mutex> g(state_->m);
    return state_->got;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> got;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::string payload_for(const std::string& path) { return "local-changed {\"path\":\"" + path + "\"}"; }

TEST(LocalWatch, EachKindOfChangeIsReportedAfterTheSettleTime) {
  TempDir dir;
  write_file(dir / "old", "x");
  Events ev;
  ASSERT_FALSE(watch_local(dir.str(), ev.sink()).has_value());
  const std::function<void()> changes[] = {
      [&] { write_file(dir / "new", "x"); },
      [&] { write_file(dir / "old", "changed"); },
      [&] { fs::rename(dir / "new", dir / "renamed"); },
      [&] { fs::remove(dir / "renamed"); },
  };
  size_t expected = 0;
  for (const auto& change : changes) {
    std::this_thread::sleep_for(1100ms);  // a quiet second: no gap holds the next event back
    const auto at = Clock::now();
    change();
    ASSERT_TRUE(ev.wait_for(++expected, 3s));
    const auto [text, when] = ev.last();
    EXPECT_GE(when - at, 140ms);
    EXPECT_EQ(text, payload_for(dir.str()));
  }
  // A burst of changes is one event.
  std::this_thread::sleep_for(1100ms);
  for (int i = 0; i < 10; ++i) write_file(dir / ("burst" + std::to_string(i)), "x");
  ASSERT_TRUE(ev.wait_for(expected + 1, 3s));
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(ev.count(), expected + 1);
}

TEST(LocalWatch, ContinuousChangesAreReportedAtMostOnceASecond) {
  TempDir dir;
  Events ev;
  ASSERT_FALSE(watch_local(dir.str(), ev.sink()).has_value());
  const auto end = Clock::now() + 2500ms;
  for (int i = 0; Clock::now() < end && i < 1000; ++i) {
    write_file(dir / "busy", std::to_string(i));
    std::this_thread::sleep_for(50ms);
  }
  ev.wait_for(3, 2s);
  const auto got = ev.all();
  ASSERT_GE(got.size(), 2u);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_GE(got[i].second - got[i - 1].second, 990ms);
}

TEST(LocalWatch, OnlyTheWatchedFolderAndOnlyTheLatestPath) {
  TempDir a, b;
  fs::create_directory(a / "sub");
  Events ev;
  ASSERT_FALSE(watch_local(a.str(), ev.sink()).has_value());
  write_file(a / "sub/deep", "x");  // not the folder's own entries
  write_file(b / "other", "x");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(ev.count(), 0u);

  ASSERT_FALSE(watch_local(b.str(), ev.sink()).has_value());
  std::this_thread::sleep_for(100ms);
  write_file(a / "after", "x");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(ev.count(), 0u);
  write_file(b / "after", "x");
  ASSERT_TRUE(ev.wait_for(1, 3s));
  EXPECT_EQ(ev.all().front().first, payload_for(b.str()));
}

TEST(LocalWatch, MissingFolderIsRefusedAndStopsTheOldWatch) {
  TempDir a;
  Events ev;
  ASSERT_FALSE(watch_local(a.str(), ev.sink()).has_value());
  const auto err = watch_local((a / "missing").string(), ev.sink());
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "No such file or directory (os error 2)");
  write_file(a / "x", "x");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(ev.count(), 0u);
}

// The folder made again at the watched path: its coming back is itself a
// change, and a change made in it later is reported too.
void expect_watched_again(Events& ev, const fs::path& dir) {
  ASSERT_TRUE(ev.wait_for(1, 4s));
  const size_t before = ev.count();
  std::this_thread::sleep_for(1100ms);
  write_file(dir / "new", "x");
  EXPECT_TRUE(ev.wait_for(before + 1, 3s));
}

TEST(LocalWatch, AFolderDeletedAndCreatedAgainIsStillWatched) {
  TempDir parent;
  const fs::path dir = parent / "watched";
  fs::create_directory(dir);
  Events ev;
  ASSERT_FALSE(watch_local(dir.string(), ev.sink()).has_value());
  fs::remove_all(dir);
  std::this_thread::sleep_for(300ms);
  fs::create_directory(dir);
  ASSERT_NO_FATAL_FAILURE(expect_watched_again(ev, dir));
}

TEST(LocalWatch, AFolderMovedAwayIsNoLongerFollowedAndOneMadeAtItsPathIsWatched) {
  TempDir parent;
  const fs::path dir = parent / "watched";
  fs::create_directory(dir);
  Events ev;
  ASSERT_FALSE(watch_local(dir.string(), ev.sink()).has_value());
  fs::rename(dir, parent / "moved");
  // Changes in the moved folder are not changes at the watched path.
  write_file(parent / "moved/inside", "x");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(ev.count(), 0u);
  fs::create_directory(dir);
  ASSERT_NO_FATAL_FAILURE(expect_watched_again(ev, dir));
  EXPECT_EQ(ev.last().first, payload_for(dir.string()));
}

}  // namespace
}  // namespace wendrel::app
