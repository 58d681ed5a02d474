// One folder job spread over the session's idle workers: the sub-folders go
// to workers with connections of their own, the job still starts once and
// ends once, a failing part fails the job, cancel reaches every part, and
// the skip report counts the files of every part.

#include <sys/stat.h>

#include <filesystem>

#include "transfers/sftp_rig.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using xfer_test::pattern_bytes;

class SftpSpread : public xfer_test::SftpQueue {
 protected:
  void make_tree(const fs::path& root) {
    for (int d = 0; d < 8; ++d)
      for (int f = 0; f < 10; ++f)
        test::write_file(root / ("d" + std::to_string(d)) / ("f" + std::to_string(f)),
                         pattern_bytes(20'000 + f, d * 10 + f));
    for (int f = 0; f < 3; ++f) test::write_file(root / ("top" + std::to_string(f)), pattern_bytes(1000 + f, 100 + f));
  }
  void expect_same_tree(const fs::path& a, const fs::path& b) {
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(a)) {
      if (!e.is_regular_file()) continue;
      ++files;
      EXPECT_EQ(test::read_file(e.path()), test::read_file(b / fs::relative(e.path(), a))) << e.path();
    }
    EXPECT_EQ(files, 83);
  }
};

TEST_F(SftpSpread, OneParentJobRunsOnSeveralConnectionsAndEndsOnce) {
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open();
  make_tree(local.path() / "tree");
  // A first job lets every worker start and wait.
  put_local("warm", "w");
  wait_outcome(s, enqueue(s, true, false, "warm", local_path("warm"), fx.path("warm")));
  const int before = logins();

  // Paused, every worker that takes a part holds at its first file, so the
  // helpers are seen connecting before the job's own worker could take all.
  call("set_paused", {{"paused", true}});
  const auto up = enqueue(s, true, true, "tree", local_path("tree"), fx.path("tree"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (logins() - before < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(logins() - before, 2) << "the parts ran on one connection only";
  call("set_paused", {{"paused", false}});
  EXPECT_EQ(wait_outcome(s, up).value("event", ""), "done");
  expect_same_tree(local.path() / "tree", fx.dir.path() / "tree");
  auto kinds = kinds_of(s, up);
  EXPECT_EQ(kinds, (std::vector<std::string>{"started", "progress", "done"}));
  EXPECT_GE(events_of(s, up).size(), 85u);  // a progress event at least per file

  const auto down = enqueue(s, false, true, "tree", local_path("back"), fx.path("tree"));
  EXPECT_EQ(wait_outcome(s, down).value("event", ""), "done");
  expect_same_tree(fx.dir.path() / "tree", local.path() / "back");

  // Skip existing over the parts: one file already there is left out and said so.
  fs::remove_all(local.path() / "back");
  test::write_file(local.path() / "back" / "d5" / "f3", "mine");
  const auto skip = enqueue(s, false, true, "tree", local_path("back"), fx.path("tree"), 1);
  EXPECT_EQ(wait_outcome(s, skip).value("skipped", false), true);
  EXPECT_EQ(read_local("back/d5/f3"), "mine");
  EXPECT_EQ(read_local("back/d6/f3"), pattern_bytes(20'003, 63));
}

TEST_F(SftpSpread, AFailingPartFailsTheJobOnceAndCancelReachesEveryPart) {
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open();
  for (int d = 0; d < 6; ++d)
    for (int f = 0; f < 5; ++f)
      fx.put("src/d" + std::to_string(d) + "/f" + std::to_string(f), pattern_bytes(30'000, f));
  put_local("warm", "w");
  wait_outcome(s, enqueue(s, true, false, "warm", local_path("warm"), fx.path("warm")));

  ::chmod((fx.dir.path() / "src" / "d3").c_str(), 0);  // the server cannot list it
  const auto bad = enqueue(s, false, true, "src", local_path("bad"), fx.path("src"));
  json failed = wait_outcome(s, bad);
  EXPECT_EQ(failed.value("event", ""), "failed") << failed.dump();
  EXPECT_EQ(kinds_of(s, bad).front(), "started");
  int outcomes = 0;
  for (auto& e : events_of(s, bad)) outcomes += terminal(e) ? 1 : 0;
  EXPECT_EQ(outcomes, 1);
  ::chmod((fx.dir.path() / "src" / "d3").c_str(), 0755);

  call("set_paused", {{"paused", true}});
  const auto cancelled = enqueue(s, false, true, "src", local_path("cancelled"), fx.path("src"));
  ASSERT_TRUE(wait_events(s, cancelled, [](const std::vector<json>& e) { return !e.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  call("cancel_transfer", {{"sessionId", s}, {"id", cancelled}});
  EXPECT_EQ(wait_outcome(s, cancelled), (json{{"event", "cancelled"}, {"session", s}, {"id", cancelled}}));
  call("set_paused", {{"paused", false}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  outcomes = 0;
  for (auto& e : events_of(s, cancelled)) outcomes += terminal(e) ? 1 : 0;
  EXPECT_EQ(outcomes, 1);
  // The workers are free again: a next job runs.
  EXPECT_EQ(wait_outcome(s, enqueue(s, true, false, "warm", local_path("warm"), fx.path("warm2"))).value("event", ""),
            "done");
}

// A folder without sub-folders: its files are the parts. They go to several
// connections, and every part keeps the job's overwrite mode.
TEST_F(SftpSpread, AFlatFolderIsSpreadFileByFileAndKeepsItsOverwriteMode) {
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open();
  for (int f = 0; f < 12; ++f) put_local("flat/f" + std::to_string(f), pattern_bytes(20'000 + f, f));
  put_local("warm", "w");
  wait_outcome(s, enqueue(s, true, false, "warm", local_path("warm"), fx.path("warm")));
  const int before = logins();

  // Paused, every worker that takes a file holds at it, so the helpers are
  // seen connecting before the job's own worker could take every file.
  call("set_paused", {{"paused", true}});
  const auto up = enqueue(s, true, true, "flat", local_path("flat"), fx.path("flat"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (logins() - before < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(logins() - before, 2) << "the files ran on one connection only";
  call("set_paused", {{"paused", false}});
  EXPECT_EQ(wait_outcome(s, up).value("event", ""), "done");
  for (int f = 0; f < 12; ++f) EXPECT_EQ(read_remote("flat/f" + std::to_string(f)), pattern_bytes(20'000 + f, f));
  EXPECT_EQ(kinds_of(s, up), (std::vector<std::string>{"started", "progress", "done"}));

  // One file of the other side already there, under each mode. Only newer:
  // the one there has the same size and a later time, so it stays.
  struct Case {
    const char* what;
    bool upload;
    int overwrite;
    bool kept;
  };
  const Case cases[] = {
      {"upload, overwrite", true, 0, false},       {"upload, skip existing", true, 1, true},
      {"upload, only newer", true, 2, true},       {"download, overwrite", false, 0, false},
      {"download, skip existing", false, 1, true}, {"download, only newer", false, 2, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dest = "dest" + std::to_string(round++);
    const std::string mine = pattern_bytes(20'003, 99);  // f3's size, other bytes
    std::uint64_t job = 0;
    if (c.upload) {
      fx.put(dest + "/f3", mine);
      job = enqueue(s, true, true, "flat", local_path("flat"), fx.path(dest), c.overwrite);
    } else {
      put_local(dest + "/f3", mine);
      job = enqueue(s, false, true, "flat", local_path(dest), fx.path("flat"), c.overwrite);
    }
    const json outcome = wait_outcome(s, job);
    EXPECT_EQ(outcome.value("event", ""), "done") << outcome.dump();
    if (c.overwrite != 0) {
      EXPECT_EQ(outcome.value("skipped", false), true) << outcome.dump();
    }
    auto read_dest = [&](const std::string& name) {
      return c.upload ? read_remote(dest + "/" + name) : read_local(dest + "/" + name);
    };
    EXPECT_EQ(read_dest("f3"), c.kept ? mine : pattern_bytes(20'003, 3));
    for (int f = 0; f < 12; ++f)
      if (f != 3) {
        EXPECT_EQ(read_dest("f" + std::to_string(f)), pattern_bytes(20'000 + f, f)) << f;
      }
  }
}

// The parts a remote folder of the job holds: sub-folders made so far, and
// files left under an unfinished transfer's temporary name.
struct RemoteTree {
  int folders = 0;
  int temporaries = 0;
};
RemoteTree remote_tree(const fs::path& root) {
  RemoteTree t;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory()) ++t.folders;
    if (it->path().filename().string().find(".wen-part.") != std::string::npos) ++t.temporaries;
  }
  return t;
}

TEST_F(SftpSpread, AJobStartedWhileTheOtherWorkerIsBusyIsHelpedOnceItIsFree) {
  call("set_max_parallel", {{"n", 2}});
  const std::uint32_t s = open();
  make_tree(local.path() / "tree");
  put_local("busy", pattern_bytes(4000, 7));

  // Paused, the file job holds its worker; the folder job takes the other
  // and holds at the first of its top folder's own files, before any part.
  call("set_paused", {{"paused", true}});
  const auto busy = enqueue(s, true, false, "busy", local_path("busy"), fx.path("busy"));
  ASSERT_TRUE(wait_events(s, busy, [](const std::vector<json>& e) { return !e.empty(); }));
  const auto up = enqueue(s, true, true, "tree", local_path("tree"), fx.path("tree"));
  ASSERT_TRUE(wait_events(s, up, [](const std::vector<json>& e) { return !e.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(remote_tree(fx.dir.path() / "tree").folders, 0);
  // Freed, the busy worker answers the call for help and starts a part
  // while the job's own worker still holds.
  call("cancel_transfer", {{"sessionId", s}, {"id", busy}});
  EXPECT_EQ(wait_outcome(s, busy).value("event", ""), "cancelled");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (remote_tree(fx.dir.path() / "tree").folders < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(remote_tree(fx.dir.path() / "tree").folders, 1) << "the job ran on one worker only";
  call("set_paused", {{"paused", false}});
  EXPECT_EQ(wait_outcome(s, up).value("event", ""), "done");
  expect_same_tree(local.path() / "tree", fx.dir.path() / "tree");
  EXPECT_EQ(kinds_of(s, up), (std::vector<std::string>{"started", "progress", "done"}));
  EXPECT_EQ(remote_tree(fx.dir.path() / "tree").temporaries, 0);
  EXPECT_FALSE(fs::exists(fx.dir.path() / "busy"));
}

TEST_F(SftpSpread, ACancelMidBatchEndsTheJobOnceAndLeavesNoTemporaries) {
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open();
  // Files of several blocks, so a worker held by the pause holds mid-file.
  for (int d = 0; d < 4; ++d)
    for (int f = 0; f < 4; ++f)
      test::write_file(local.path() / "big" / ("d" + std::to_string(d)) / ("f" + std::to_string(f)),
                       pattern_bytes(1'300'000, d * 4 + f));
  const auto up = enqueue(s, true, true, "big", local_path("big"), fx.path("big"));
  ASSERT_TRUE(wait_events(s, up, [](const std::vector<json>& e) {
    for (auto& x : e)
      if (x.value("event", "") == "progress") return true;
    return false;
  }));
  call("set_paused", {{"paused", true}});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  call("cancel_transfer", {{"sessionId", s}, {"id", up}});
  EXPECT_EQ(wait_outcome(s, up).value("event", ""), "cancelled");
  call("set_paused", {{"paused", false}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int outcomes = 0;
  for (auto& e : events_of(s, up)) outcomes += terminal(e) ? 1 : 0;
  EXPECT_EQ(outcomes, 1);
  EXPECT_EQ(remote_tree(fx.dir.path() / "big").temporaries, 0);
  // What arrived is whole: every file there equals its source.
  const fs::path big = fx.dir.path() / "big";
  for (const auto& e : fs::recursive_directory_iterator(big)) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(test::read_file(e.path()), test::read_file(local.path() / "big" / fs::relative(e.path(), big)))
        << e.path();
  }
}

}  // namespace
}  // namespace wendrel::app
