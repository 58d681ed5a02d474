// The sessions table and the keep-alive loop, with a transport that counts pings.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sessions/sessions.h"

namespace wendrel::app {
namespace {

class CountingTransport : public Transport {
 public:
  TransportFeatures features() const override { return {}; }
  explicit CountingTransport(std::atomic<int>& pings, bool fail = false) : pings_(pings), fail_(fail) {}
  Result<std::vector<FileEntry>> list(const std::string&) override { return std::vector<FileEntry>{}; }
  Result<std::uint64_t> download(const std::string&, const std::string&, const ProgressFn&) override { return 0ull; }
  Result<std::uint64_t> upload(const std::string&, const std::string&, const ProgressFn&,
                               const TransferOptions&) override {
    return 0ull;
  }
  Status mkdir(const std::string&) override { return {}; }
  Status remove_file(const std::string&) override { return {}; }
  Status remove_dir(const std::string&) override { return {}; }
  Status rename(const std::string&, const std::string&) override { return {}; }
  Status keepalive() override {
    ++pings_;
    if (fail_) return CoreError::connection("server went away");
    return {};
  }
  void close() override {}

 private:
  std::atomic<int>& pings_;
  bool fail_;
};

std::shared_ptr<Session> open_session(Sessions& s, std::atomic<int>& pings, bool fail = false) {
  auto session = std::make_shared<Session>(s.take_next_id());
  session->transport = std::make_unique<CountingTransport>(pings, fail);
  s.insert(session);
  return session;
}

TEST(SessionsTable, IdsCountFromOneAndAreNeverReused) {
  Sessions s;
  std::atomic<int> pings{0};
  auto a = open_session(s, pings);
  auto b = open_session(s, pings);
  EXPECT_EQ(a->id, 1u);
  EXPECT_EQ(b->id, 2u);
  EXPECT_TRUE(s.remove(2));
  EXPECT_FALSE(s.remove(2));
  EXPECT_EQ(open_session(s, pings)->id, 3u);
  EXPECT_EQ(get_session(s, 0), nullptr);
  EXPECT_EQ(get_session(s, 2), nullptr);
  EXPECT_EQ(get_session(s, 1), a);
}

TEST(KeepAlive, EachPassPingsEverySessionOnceAndSkipsEmptyOnes) {
  Sessions s;
  std::atomic<int> ok_pings{0}, failing_pings{0};
  open_session(s, ok_pings);
  open_session(s, failing_pings, /*fail=*/true);
  auto empty = std::make_shared<Session>(s.take_next_id());
  s.insert(empty);
  keep_alive_pass(s);
  EXPECT_EQ(ok_pings.load(), 1);
  EXPECT_EQ(failing_pings.load(), 1);
  keep_alive_pass(s);
  EXPECT_EQ(ok_pings.load(), 2);
  EXPECT_EQ(failing_pings.load(), 2);  // a failed ping keeps the session
  EXPECT_EQ(s.snapshot().size(), 3u);
}

TEST(KeepAlive, ThePassSkipsASessionBusyWithACommandAndPingsTheRest) {
  Sessions s;
  std::atomic<int> busy_pings{0}, idle_pings{0};
  auto busy = open_session(s, busy_pings);
  open_session(s, idle_pings);
  std::unique_lock hold(busy->transport_lock);
  // The pass must not wait: run it on a thread and give it a bounded time.
  std::atomic<bool> finished{false};
  std::thread pass([&] {
    keep_alive_pass(s);
    finished = true;
  });
  for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool done_while_busy = finished.load();
  hold.unlock();
  pass.join();
  EXPECT_TRUE(done_while_busy);
  EXPECT_EQ(busy_pings.load(), 0);
  EXPECT_EQ(idle_pings.load(), 1);
}

TEST(KeepAlive, TheLoopSleepsBeforeEachPass) {
  Sessions s;
  std::atomic<int> pings{0};
  open_session(s, pings);
  std::atomic<bool> stop{false};
  std::thread loop([&] { keep_sessions_alive(s, std::chrono::milliseconds(50), &stop); });
  for (int i = 0; i < 200 && pings.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  loop.join();
  EXPECT_GE(pings.load(), 3);
}

// A period the test can reach (the program's is 30 s): the loop pings
// neither before its first period ends nor twice within one, and does ping
// once it has passed.
TEST(KeepAlive, NoPingBeforeAPeriodHasPassed) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPeriod = std::chrono::milliseconds(400);
  Sessions s;
  std::atomic<int> pings{0};
  open_session(s, pings);
  std::vector<Clock::time_point> seen;  // when each ping count was first seen
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  std::thread loop([&] { keep_sessions_alive(s, kPeriod, &stop); });
  for (int i = 0; i < 1000 && pings.load() < 2; ++i) {
    const int now = pings.load();
    while (static_cast<int>(seen.size()) < now) seen.push_back(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (static_cast<int>(seen.size()) < pings.load()) seen.push_back(Clock::now());
  stop = true;
  loop.join();
  ASSERT_GE(seen.size(), 2u) << "the loop never pinged twice in 5 s";
  EXPECT_GE(seen[0] - start, kPeriod) << "pinged before the first period ended";
  // A ping is seen up to one 5 ms step late, so the gap may look that much shorter.
  EXPECT_GE(seen[1] - seen[0], kPeriod - std::chrono::milliseconds(10)) << "pinged twice within one period";
}

}  // namespace
}  // namespace wendrel::app
