// One instance per user: a later start hands its arguments over, and a socket
// left by a crashed run does not block a start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <memory>
#include <set>
#include <thread>

#include "startup/single_instance.h"
#include "startup/window_state.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

// Starts several SingleInstance objects on one socket path inside a single process and checks
// which becomes Primary, which hands its arguments over and which fails. The primary's callback
// appends each start to a Received under its mutex and notifies, and the test waits there before
// it looks at the result. Two tests build the socket by hand to stage a dead owner and an owner
// that never answers. The last test is separate and covers saving and loading window states.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondStart> starts;
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    // The predicate is tested before the first sleep, so a start that arrived earlier is not
    // missed. After 10 s without enough starts this returns false instead of hanging the test.
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return starts.size() >= n; });
  }
};

TEST(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheFirst) {
  wendrel::test::TempDir dir("wendrel-si");
  Received got;
  // Declared after got and so destroyed before it, because the callback given to claim refers to
  // got.
  SingleInstance first(dir / "app.sock");
  ASSERT_EQ(first.claim({{"/bin/wendrel"}, "/"},
                        [&](SecondStart s) {
                          std::lock_guard lock(got.mu);
                          got.starts.push_back(std::move(s));
                          got.cv.notify_all();
                        }),
            SingleInstance::Role::Primary);
  SingleInstance second(dir / "app.sock");
  EXPECT_EQ(second.claim({{"/bin/wendrel", "sftp://h/"}, "/home/x"}, [](SecondStart) {}),
            SingleInstance::Role::HandedOver);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.starts[0].argv, (std::vector<std::string>{"/bin/wendrel", "sftp://h/"}));
  EXPECT_EQ(got.starts[0].cwd, "/home/x");
}

TEST(SingleInstanceTest, ASocketLeftByACrashedRunDoesNotBlockAStart) {
  wendrel::test::TempDir dir("wendrel-si");
  auto path = dir / "app.sock";
  // A bound socket whose owner is gone: nobody listens at the path.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the last zero of addr in place, so the
    // path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // Closing a bound Unix socket does not remove its file; this confirms that the leftover is
  // really there before claim meets it.
  ASSERT_TRUE(std::filesystem::exists(path));
  SingleInstance start(path);
  EXPECT_EQ(start.claim({{"/bin/wendrel"}, "/"}, [](SecondStart) {}), SingleInstance::Role::Primary);
}

TEST(SingleInstanceTest, TenStartsAtOnceGiveOnePrimaryAndDeliverEveryOtherStart) {
  constexpr int kStarts = 10;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    wendrel::test::TempDir dir("wendrel-si");
    Received got;
    std::vector<std::unique_ptr<SingleInstance>> instances;
    for (int i = 0; i < kStarts; ++i) instances.push_back(std::make_unique<SingleInstance>(dir / "app.sock"));
    // Sized up front so that each thread writes only its own element without a lock; the roles are
    // read after the joins.
    std::vector<SingleInstance::Role> roles(kStarts, SingleInstance::Role::Failed);
    std::latch go(kStarts);
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        // No thread passes until all ten have arrived, which makes the claims overlap as closely
        // as possible.
        go.arrive_and_wait();
        roles[i] =
            instances[i]->claim({{"/bin/wendrel", "sftp://h" + std::to_string(i) + "/"}, "/"}, [&](SecondStart s) {
              std::lock_guard lock(got.mu);
              got.starts.push_back(std::move(s));
              got.cv.notify_all();
            });
      });
    }
    for (auto& t : starts) t.join();
    std::set<std::string> expected;
    int primaries = 0;
    for (int i = 0; i < kStarts; ++i) {
      // A Failed start enters neither count: one failure beside one primary would leave 8 expected
      // links instead of 9.
      if (roles[i] == SingleInstance::Role::Primary) ++primaries;
      else if (roles[i] == SingleInstance::Role::HandedOver) expected.insert("sftp://h" + std::to_string(i) + "/");
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(kStarts - 1));
    // Delivery may lag behind the return of claim. A timeout needs no check here, since the
    // comparison of the sets below then shows which links are missing.
    got.wait_for(expected.size());
    std::set<std::string> delivered;
    {
      std::lock_guard lock(got.mu);
      for (const auto& s : got.starts) delivered.insert(s.argv.at(1));
    }
    EXPECT_EQ(delivered, expected);
  }
}

TEST(SingleInstanceTest, AStartWhoseMessageIsNotAcknowledgedIsNotHandedOver) {
  wendrel::test::TempDir dir("wendrel-si");
  const auto path = dir / "app.sock";
  // Holds the lock like a running instance, but drops every message unread.
  int lock = ::open((dir / "app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // An flock lock belongs to the open file rather than to the process, so it also shuts out a
  // separate open of app.lock in this same process.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  std::atomic<bool> stop{false};
  std::thread dropper([&] {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms limit lets the loop notice stop even when nobody connects.
      if (::poll(&p, 1, 50) > 0) ::close(::accept(fd, nullptr, nullptr));
    }
  });
  SingleInstance start(path);
  // Connecting succeeds here, so only the absent acknowledgement can tell the start that its
  // arguments were lost.
  EXPECT_EQ(start.claim({{"/bin/wendrel", "sftp://h/"}, "/"}, [](SecondStart) {}), SingleInstance::Role::Failed);
  // The thread must end before fd is closed, as it still polls and accepts on it.
  stop = true;
  dropper.join();
  ::close(fd);
  ::close(lock);
}

TEST(WindowStateFile, KeepsEachWindowsStateAcrossRuns) {
  wendrel::test::TempDir dir("wendrel-ws");
  // The data folder does not exist yet, so saving has to create it.
  auto file = dir / "data" / ".window-state.json";
  WindowStates states{{"main", {10, 20, 1300, 850, true, true, true, false}}, {"transfers", {1, 2, 580, 420}}};
  save_window_states(file, states);
  EXPECT_EQ(load_window_states(file), states);
  // Content that cannot be parsed counts as no saved states.
  wendrel::test::write_file(file, "{ not json");
  EXPECT_TRUE(load_window_states(file).empty());
}

}  // namespace
}  // namespace wendrel::app
