// The queue's bookkeeping without a server: sessions whose settings are
// absent, so every job ends at once with "not connected". Worker counts,
// retirement, thread-start failures, closing on disconnect, the settings.

#include <gtest/gtest.h>

#include <random>
#include <system_error>

#include "runtime/failure.h"
#include "transfers/queue_rig.h"
#include "transfers/transfer_queue.h"
#include "transfers/transfer_worker.h"

namespace wendrel::app {
namespace {

using nlohmann::json;

class QueueRules : public ::testing::Test, protected xfer_test::QueueRig {
 protected:
  void TearDown() override { close_all(); }
  // A session without connection settings, as before connect_session stores them.
  std::uint32_t open_unconnected() {
    const std::uint32_t id = sessions.take_next_id();
    auto s = std::make_shared<Session>(id);
    if (auto m = sessions.max_parallel().load(); m != 0) s->transfers->max_parallel = m;
    sessions.insert(s);
    return id;
  }
  std::shared_ptr<SessionTransfers> transfers_of(std::uint32_t id) { return get_session(sessions, id)->transfers; }
};

TEST_F(QueueRules, WorkerCountsFollowTheLimit) {
  const std::uint32_t s = open_unconnected();
  // Never set: 2 workers at the first enqueue, none more at the second.
  const auto a = enqueue(s, true, false, "a", "/nope/a", "/a");
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(workers_of(s), 2u);
  EXPECT_EQ(enqueue(s, true, false, "b", "/nope/b", "/b"), 2u);
  EXPECT_EQ(workers_of(s), 2u);
  EXPECT_EQ(wait_outcome(s, 1), (json{{"event", "failed"}, {"session", s}, {"id", 1}, {"message", "not connected"}}));
  // The second job is another worker's: its outcome may come a moment later.
  EXPECT_EQ(wait_outcome(s, 2).value("event", ""), "failed");
  // Its row comes with "started", so that the failure is shown.
  EXPECT_EQ(kinds_of(s, 2), (std::vector<std::string>{"started", "failed"}));

  // Raised to 4: nobody starts until the next enqueue, which starts 2 more.
  EXPECT_TRUE(call("set_max_parallel", {{"n", 4}}).ok);
  EXPECT_EQ(workers_of(s), 2u);
  enqueue(s, true, false, "c", "/nope/c", "/c");
  EXPECT_EQ(workers_of(s), 4u);
  // Huge values are capped at 16 workers.
  EXPECT_TRUE(call("set_max_parallel", {{"n", 4294967295u}}).ok);
  enqueue(s, true, false, "d", "/nope/d", "/d");
  EXPECT_EQ(workers_of(s), 16u);

  // 0 stores 1, as default and in the session; surplus workers retire as they finish jobs.
  EXPECT_TRUE(call("set_max_parallel", {{"n", 0}}).ok);
  EXPECT_EQ(sessions.max_parallel().load(), 1u);
  EXPECT_EQ(transfers_of(s)->max_parallel.load(), 1u);
  // Idle workers retire only after one more job, so feed jobs until they have.
  for (int i = 0; i < 500 && workers_of(s) > 1; ++i) {
    const auto id = enqueue(s, true, false, "e", "/nope/e", "/e");
    wait_outcome(s, id);
  }
  EXPECT_EQ(workers_of(s), 1u);

  // Another session numbers from 1 and takes the default.
  const std::uint32_t s2 = open_unconnected();
  EXPECT_EQ(enqueue(s2, false, false, "x", "/x", "/x"), 1u);
  EXPECT_EQ(workers_of(s2), 1u);
}

TEST_F(QueueRules, UnknownSessionsAndIdsChangeNothing) {
  auto r =
      call("enqueue",
           {{"sessionId", 99}, {"upload", true}, {"isDir", false}, {"name", "n"}, {"local", "l"}, {"remote", "r"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "not connected");
  const std::uint32_t s = open_unconnected();
  for (json args : {json{{"sessionId", 99}, {"id", 1}}, json{{"sessionId", s}, {"id", 12345}}})
    EXPECT_EQ(call("cancel_transfer", args).value, nullptr);
  EXPECT_EQ(transfers_of(s)->next_id.load(), 0u);
  EXPECT_EQ(workers_of(s), 0u);

  // Arguments the dispatcher refuses never reach the queue.
  for (json bad : {json(2.5), json(2.0), json(3000000000ll)}) {
    r = call("enqueue", {{"sessionId", s},
                         {"upload", true},
                         {"isDir", false},
                         {"name", "n"},
                         {"local", "l"},
                         {"remote", "r"},
                         {"overwrite", bad}});
    EXPECT_FALSE(r.ok) << bad.dump();
  }
  EXPECT_EQ(transfers_of(s)->next_id.load(), 0u);
}

// enqueue_batch numbers its items like as many enqueues, starts workers once
// up to the limit, and refuses what a missing session or a closed queue can't take.
TEST_F(QueueRules, ASelectionInOneCallQueuesEveryItemOrSaysWhyNone) {
  const auto items_of = [](int n) {
    json items = json::array();
    for (int i = 0; i < n; ++i)
      items.push_back(
          {{"name", "j" + std::to_string(i)}, {"isDir", i % 2 == 1}, {"local", "/nope"}, {"remote", "/nope"}});
    return items;
  };
  const std::uint32_t s = open_unconnected();
  auto r = call("enqueue_batch", {{"sessionId", s}, {"upload", true}, {"items", items_of(0)}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, json::array());
  EXPECT_EQ(workers_of(s), 0u);

  r = call("enqueue_batch", {{"sessionId", s}, {"upload", false}, {"items", items_of(300)}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.size(), 300u);
  for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(r.value[i], i + 1);
  EXPECT_EQ(workers_of(s), 2u);
  for (std::uint64_t id = 1; id <= 300; ++id) {
    json e = wait_outcome(s, id, std::chrono::seconds(20));
    EXPECT_EQ(e.value("event", ""), "failed") << id;
  }
  // Numbering goes on from the batch for the next single enqueue.
  EXPECT_EQ(enqueue(s, true, false, "after", "/nope", "/nope"), 301u);
  wait_outcome(s, 301);

  r = call("enqueue_batch", {{"sessionId", 99}, {"upload", true}, {"items", items_of(3)}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "not connected");

  // A closed queue takes none of them and keeps no cancel flag for them.
  auto held = get_session(sessions, s);
  call("disconnect", {{"sessionId", s}});
  sessions.insert(held);
  r = call("enqueue_batch", {{"sessionId", s}, {"upload", true}, {"items", items_of(3)}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "transfer worker stopped");
  {
    std::lock_guard<std::mutex> g(held->transfers->cancel_lock);
    for (std::uint64_t id = 302; id <= 310; ++id) EXPECT_EQ(held->transfers->cancel_flags.count(id), 0u) << id;
  }
  sessions.remove(s);
}

TEST_F(QueueRules, SpeedAndPauseReachOpenSessionsOnly) {
  const std::uint32_t s = open_unconnected();
  EXPECT_TRUE(call("set_speed_limit", {{"kbs", 100}}).ok);
  EXPECT_TRUE(call("set_paused", {{"paused", true}}).ok);
  EXPECT_EQ(transfers_of(s)->speed_limit.load(), 100u);
  EXPECT_TRUE(transfers_of(s)->paused.load());
  const std::uint32_t later = open_unconnected();
  EXPECT_EQ(transfers_of(later)->speed_limit.load(), 0u);
  EXPECT_FALSE(transfers_of(later)->paused.load());
  EXPECT_TRUE(call("set_paused", {{"paused", false}}).ok);
}

TEST_F(QueueRules, ARefusedThreadStartLowersTheCountSoTheNextEnqueueTriesAgain) {
  const std::uint32_t s = open_unconnected();
  int refused = 0;
  ThreadStarter refuse = [&refused](std::function<void()>) {
    ++refused;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EnqueueArgs args{s, true, false, "a", "/nope/a", "/a", std::nullopt, std::nullopt, std::nullopt};
  install_failure_reporter(&shell);
  auto r = app::enqueue(sessions, emit_all_of(shell), args, refuse);
  install_failure_reporter(nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(workers_of(s), 0u);
  EXPECT_EQ(shell.events_named("backend-error").size(), 1u);
  // The job waits in the queue; the next enqueue starts workers that run both.
  args.name = "b";
  r = app::enqueue(sessions, emit_all_of(shell), args);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(workers_of(s), 2u);
  EXPECT_EQ(wait_outcome(s, 1).value("event", ""), "failed");
  EXPECT_EQ(wait_outcome(s, 2).value("event", ""), "failed");
}

TEST_F(QueueRules, RetiringWorkersNeverLeaveQueuedJobsWithoutAWorker) {
  // Many quick jobs while the limit jumps between 1 and 4: workers retire by
  // the dozen; every job must still end, and the session always keeps one.
  std::mt19937 rng(42);
  for (int round = 0; round < 30; ++round) {
    const std::uint32_t s = open_unconnected();
    std::uint64_t last = 0;
    for (int i = 0; i < 40; ++i) {
      if (i % 5 == 0) call("set_max_parallel", {{"n", 1 + rng() % 4}});
      last = enqueue(s, i % 2 == 0, false, "j", "/nope", "/nope");
    }
    for (std::uint64_t id = 1; id <= last; ++id) {
      json e = wait_outcome(s, id, std::chrono::seconds(20));
      if (e.is_null()) FAIL() << "round " << round << ": job " << id << " never ran (workers " << workers_of(s) << ")";
    }
    EXPECT_GE(workers_of(s), 1u);
    call("disconnect", {{"sessionId", s}});
  }
}

TEST_F(QueueRules, ConcurrentRetireChecksLetExactlyTheSurplusGo) {
  auto t = std::make_shared<SessionTransfers>();
  for (int round = 0; round < 200; ++round) {
    t->max_parallel = 1;
    t->workers = 8;
    std::atomic<int> retired{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        if (try_retire(*t)) ++retired;
      });
    for (auto& th : threads) th.join();
    ASSERT_EQ(retired.load(), 7);
    ASSERT_EQ(t->workers.load(), 1u);
  }
}

TEST_F(QueueRules, DisconnectClosesTheQueueAndItsWorkersEnd) {
  const std::uint32_t s = open_unconnected();
  call("set_paused", {{"paused", false}});
  for (int i = 0; i < 5; ++i) enqueue(s, true, false, "j", "/nope", "/nope");
  auto held = get_session(sessions, s);
  EXPECT_EQ(call("disconnect", {{"sessionId", s}}).value, nullptr);
  // Queued jobs still end; then the workers end too.
  for (std::uint64_t id = 1; id <= 5; ++id) EXPECT_FALSE(wait_outcome(s, id).is_null());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (held->transfers->workers.load() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(held->transfers->workers.load(), 0u);
  // A job that reaches a closed queue is refused.
  sessions.insert(held);
  auto r = call("enqueue",
                {{"sessionId", s}, {"upload", true}, {"isDir", false}, {"name", "n"}, {"local", "l"}, {"remote", "r"}});
  EXPECT_EQ(r.value, "transfer worker stopped");
  sessions.remove(s);
}

}  // namespace
}  // namespace wendrel::app
