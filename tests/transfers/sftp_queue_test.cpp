// The transfer queue through the dispatcher against the rig's sshd: jobs on
// one and on four workers, the xfer events of each kind, pause, cancel,
// overwrite modes for files and folders, connection failures with their
// reason, and the speed limit as the worker applies it.

#include <sys/stat.h>
#include <utime.h>

#include "ops/file_transfer.h"
#include "prefs/prefs.h"
#include "transfers/fake_clock.h"
#include "transfers/sftp_rig.h"
#include "transfers/transfer_queue.h"
#include "transport/local_file.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using xfer_test::pattern_bytes;
using xfer_test::SftpQueue;

void set_mtime(const fs::path& p, std::int64_t t) {
  struct utimbuf times {};
  times.actime = static_cast<time_t>(t);
  times.modtime = static_cast<time_t>(t);
  ASSERT_EQ(::utime(p.c_str(), &times), 0) << p;
}

TEST_F(SftpQueue, ManyJobsRunOnOneWorkerInTurnAndOnFourSideBySide) {
  for (std::uint32_t n : {1u, 4u}) {
    SCOPED_TRACE("max_parallel " + std::to_string(n));
    call("set_max_parallel", {{"n", n}});
    const std::uint32_t s = open();
    const std::string folder = "up" + std::to_string(n);
    fx.make_dir(folder);
    std::vector<std::uint64_t> ids;
    for (unsigned i = 0; i < 12; ++i) {
      put_local(folder + "/f" + std::to_string(i), pattern_bytes(300'000 + i, i));
      ids.push_back(enqueue(s, true, false, "f" + std::to_string(i), local_path(folder + "/f" + std::to_string(i)),
                            fx.path(folder + "/f" + std::to_string(i))));
    }
    EXPECT_EQ(workers_of(s), n);
    for (auto id : ids) EXPECT_EQ(wait_outcome(s, id).value("event", ""), "done");
    for (unsigned i = 0; i < 12; ++i)
      EXPECT_EQ(read_remote(folder + "/f" + std::to_string(i)), pattern_bytes(300'000 + i, i)) << i;

    // With one worker, each job ends before the next one starts.
    if (n == 1) {
      std::vector<std::string> order;
      for (auto& [name, e] : shell.events_named("xfer"))
        if (e["session"] == s && e["event"] != "progress")
          order.push_back(e["event"].get<std::string>() + std::to_string(e["id"].get<int>()));
      std::vector<std::string> expected;
      for (auto id : ids) {
        expected.push_back("started" + std::to_string(id));
        expected.push_back("done" + std::to_string(id));
      }
      EXPECT_EQ(order, expected);
    }
    call("disconnect", {{"sessionId", s}});
  }
}

// A whole selection queued in one call: every item becomes its own job, in
// the selection's order, with its own overwrite mode; the shared direction
// and move flag apply to all of them.
TEST_F(SftpQueue, ASelectionQueuedInOneCallArrivesWholeItemByItem) {
  const std::uint32_t s = open();
  const std::int64_t t0 = 1'700'000'000;
  for (bool upload : {true, false}) {
    for (bool move : {false, true}) {
      const std::string tag = std::string(upload ? "up" : "down") + (move ? "-move" : "-copy");
      SCOPED_TRACE(tag);
      const fs::path local_root = local.path() / tag;
      const fs::path remote_root = fx.dir.path() / tag;
      const fs::path& src = upload ? local_root : remote_root;
      const fs::path& dst = upload ? remote_root : local_root;
      auto write = [&](const fs::path& root, const std::string& rel, const std::string& bytes) {
        if (root == remote_root) fx.put(tag + "/" + rel, bytes);
        else test::write_file(root / rel, bytes);
      };
      // 40 files, and a folder whose one clashing file the "skip" mode keeps.
      json items = json::array();
      for (unsigned i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        write(src, name, pattern_bytes(20'000 + i, i));
        items.push_back({{"name", name},
                         {"isDir", false},
                         {"local", (local_root / name).string()},
                         {"remote", (remote_root / name).string()}});
      }
      write(src, "d/kept", "NEW");
      write(src, "d/added", "ADDED");
      write(dst, "d/kept", "old");
      set_mtime(src / "d" / "kept", t0 + 100);
      items.push_back({{"name", "d"},
                       {"isDir", true},
                       {"local", (local_root / "d").string()},
                       {"remote", (remote_root / "d").string()},
                       {"overwrite", 1}});
      json args = {{"sessionId", s}, {"upload", upload}, {"items", items}};
      if (move) args["move"] = true;
      auto r = call("enqueue_batch", args);
      ASSERT_TRUE(r.ok) << r.value.dump();
      ASSERT_TRUE(r.value.is_array());
      ASSERT_EQ(r.value.size(), items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        const auto id = r.value[i].get<std::uint64_t>();
        if (i > 0) {
          EXPECT_EQ(id, r.value[i - 1].get<std::uint64_t>() + 1);
        }
        json out = wait_outcome(s, id);
        EXPECT_EQ(out.value("event", ""), "done") << out.dump();
        EXPECT_EQ(out.value("name", ""), items[i]["name"].get<std::string>());
        EXPECT_EQ(out.value("upload", !upload), upload);
        EXPECT_EQ(events_of(s, id).front().value("overwrite", -1), items[i].value("overwrite", 0));
      }
      for (unsigned i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        EXPECT_EQ(test::read_file(dst / name), pattern_bytes(20'000 + i, i)) << name;
        EXPECT_EQ(fs::exists(src / name), !move) << name;
      }
      EXPECT_EQ(test::read_file(dst / "d" / "kept"), "old");
      EXPECT_EQ(test::read_file(dst / "d" / "added"), "ADDED");
      // A move keeps in its source what did not arrive (the skipped file).
      EXPECT_TRUE(fs::exists(src / "d" / "kept"));
    }
  }
}

TEST_F(SftpQueue, EachJobReportsItsLifeInXferEvents) {
  const std::uint32_t s = open();
  const std::string body = pattern_bytes(1'572'864);
  fx.put("down/big.bin", body);
  const auto id = enqueue(s, false, false, "big.bin", local_path("big.bin"), fx.path("down/big.bin"), 7);
  ASSERT_EQ(wait_outcome(s, id).value("event", ""), "done");
  EXPECT_EQ(read_local("big.bin"), body);
  auto events = events_of(s, id);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), (json{{"event", "started"},
                                  {"session", s},
                                  {"id", id},
                                  {"name", "big.bin"},
                                  {"upload", false},
                                  {"total", 0},
                                  {"local", local_path("big.bin")},
                                  {"remote", fx.path("down/big.bin")},
                                  {"is_dir", false},
                                  {"overwrite", 7},
                                  // The row owns the download's temporaries from the start.
                                  {"partial", claim_for_running_download()}}));
  EXPECT_EQ(events.back(),
            (json{{"event", "done"}, {"session", s}, {"id", id}, {"name", "big.bin"}, {"upload", false}}));
  // One progress event per block the server sent, counts rising to the size.
  std::uint64_t before = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const json& e = events[i];
    EXPECT_EQ(e.size(), 5u);
    EXPECT_EQ(e["event"], "progress");
    EXPECT_EQ(e["total"], 1'572'864);
    EXPECT_GT(e["done"].get<std::uint64_t>(), before);
    EXPECT_LE(e["done"].get<std::uint64_t>() - before, 524'288u);
    before = e["done"].get<std::uint64_t>();
  }
  EXPECT_EQ(before, 1'572'864u);

  // A folder upload: progress per file, no skip report in overwrite mode.
  put_local("tree/a.txt", "aaa");
  put_local("tree/sub/b.txt", "bbbb");
  fx.make_dir("dest");
  const auto tid = enqueue(s, true, true, "tree", local_path("tree"), fx.path("dest/tree"));
  EXPECT_EQ(wait_outcome(s, tid),
            (json{{"event", "done"}, {"session", s}, {"id", tid}, {"name", "tree"}, {"upload", true}}));
  EXPECT_EQ(events_of(s, tid).front()["is_dir"], true);
  EXPECT_EQ(events_of(s, tid).front()["overwrite"], 0);
  EXPECT_EQ(kinds_of(s, tid), (std::vector<std::string>{"started", "progress", "done"}));
  EXPECT_EQ(read_remote("dest/tree/sub/b.txt"), "bbbb");

  // A missing source: started, then failed with the error's text, its
  // reason and the server's code.
  const auto fid = enqueue(s, false, false, "gone", local_path("gone"), fx.path("down/gone"));
  json failed = wait_outcome(s, fid);
  EXPECT_EQ(kinds_of(s, fid), (std::vector<std::string>{"started", "failed"}));
  EXPECT_FALSE(failed.value("message", "").empty());
  EXPECT_EQ(failed.value("reason", ""), "NotFound") << failed.dump();
  EXPECT_EQ(failed.value("code", ""), "SFTP error 2") << failed.dump();
  EXPECT_EQ(failed.size(), 6u) << failed.dump();
}

TEST_F(SftpQueue, PauseHoldsARunningTransferUntilResumed) {
  const std::uint32_t s = open();
  const std::string body = pattern_bytes(2 << 20);
  fx.put("p.bin", body);
  call("set_paused", {{"paused", true}});
  const auto id = enqueue(s, false, false, "p.bin", local_path("p.bin"), fx.path("p.bin"));
  ASSERT_TRUE(wait_events(s, id, [](const std::vector<json>& e) { return !e.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(kinds_of(s, id), std::vector<std::string>{"started"});
  // The download writes beside the target until it is complete.
  EXPECT_FALSE(fs::exists(local_path("p.bin")));
  // Browsing the session does not wait for its transfers.
  auto listing = call("list_remote", {{"sessionId", s}, {"path", fx.dir.str()}}, std::chrono::seconds(10));
  EXPECT_TRUE(listing.ok) << listing.value.dump();
  call("set_paused", {{"paused", false}});
  EXPECT_EQ(wait_outcome(s, id).value("event", ""), "done");
  EXPECT_EQ(read_local("p.bin"), body);
}

TEST_F(SftpQueue, CancelStopsAQueuedJobBeforeItStartsAndARunningOneAtItsNextStep) {
  call("set_max_parallel", {{"n", 1}});
  const std::uint32_t s = open();
  fx.put("c.bin", pattern_bytes(2 << 20));
  call("set_paused", {{"paused", true}});
  const auto running = enqueue(s, false, false, "c.bin", local_path("c1.bin"), fx.path("c.bin"));
  const auto queued = enqueue(s, false, false, "c.bin", local_path("c2.bin"), fx.path("c.bin"));
  ASSERT_TRUE(wait_events(s, running, [](const std::vector<json>& e) { return !e.empty(); }));
  call("cancel_transfer", {{"sessionId", s}, {"id", queued}});
  call("cancel_transfer", {{"sessionId", s}, {"id", running}});
  EXPECT_EQ(wait_outcome(s, running), (json{{"event", "cancelled"}, {"session", s}, {"id", running}}));
  EXPECT_EQ(wait_outcome(s, queued), (json{{"event", "cancelled"}, {"session", s}, {"id", queued}}));
  EXPECT_EQ(kinds_of(s, running), (std::vector<std::string>{"started", "cancelled"}));
  EXPECT_EQ(kinds_of(s, queued), std::vector<std::string>{"cancelled"});
  EXPECT_FALSE(fs::exists(local_path("c2.bin")));
  call("set_paused", {{"paused", false}});

  // A transfer paced at 100 KiB/s is cancelled within a slice of its wait.
  call("set_speed_limit", {{"kbs", 100}});
  const auto slow = enqueue(s, false, false, "c.bin", local_path("c3.bin"), fx.path("c.bin"));
  ASSERT_TRUE(wait_events(s, slow, [](const std::vector<json>& e) { return !e.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  call("cancel_transfer", {{"sessionId", s}, {"id", slow}});
  EXPECT_EQ(wait_outcome(s, slow).value("event", ""), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  EXPECT_EQ(kinds_of(s, slow), (std::vector<std::string>{"started", "cancelled"}));
  call("set_speed_limit", {{"kbs", 0}});
}

TEST_F(SftpQueue, FileJobsAlwaysReplaceTheirTarget) {
  const std::uint32_t s = open();
  for (int mode : {0, 1, 2}) {
    put_local("f.txt", "new " + std::to_string(mode));
    fx.put("f.txt", "old");
    const auto id = enqueue(s, true, false, "f.txt", local_path("f.txt"), fx.path("f.txt"), mode);
    EXPECT_EQ(wait_outcome(s, id).value("event", ""), "done");
    EXPECT_EQ(read_remote("f.txt"), "new " + std::to_string(mode)) << mode;
    fx.put("g.txt", "server " + std::to_string(mode));
    put_local("g.txt", "mine");
    const auto gid = enqueue(s, false, false, "g.txt", local_path("g.txt"), fx.path("g.txt"), mode);
    EXPECT_EQ(wait_outcome(s, gid).value("event", ""), "done");
    EXPECT_EQ(read_local("g.txt"), "server " + std::to_string(mode)) << mode;
  }
}

// Source: a (same size as the target, 100 s newer), b (same size and time as
// the target), c (no target). Which of them each mode copies, both ways.
TEST_F(SftpQueue, FolderJobsApplyTheirOverwriteModeAndSayWhenFilesWereLeftOut) {
  const std::uint32_t s = open();
  struct Case {
    int overwrite;
    std::string copied;  // of "abc"
    std::optional<bool> skipped;
  };
  const std::vector<Case> cases = {{0, "abc", {}}, {1, "c", true}, {2, "ac", true}, {-1, "abc", {}}, {3, "abc", {}}};
  const std::int64_t t0 = 1'700'000'000;
  for (bool upload : {true, false}) {
    for (const Case& c : cases) {
      const std::string tag = (upload ? "up" : "down") + std::to_string(c.overwrite);
      SCOPED_TRACE(tag);
      // Paths of the source and target trees, on the local and the server side.
      const fs::path local_root = local.path() / tag;
      const fs::path remote_root = fx.dir.path() / tag;
      const fs::path& src = upload ? local_root : remote_root;
      const fs::path& dst = upload ? remote_root : local_root;
      auto write = [&](const fs::path& root, const std::string& name, const std::string& bytes) {
        if (root == remote_root) fx.put(tag + "/" + name, bytes);
        else test::write_file(root / name, bytes);
      };
      write(src, "a", "AAAA");
      write(src, "b", "BBBB");
      write(src, "c", "CCCC");
      write(dst, "a", "aaaa");
      write(dst, "b", "bbbb");
      set_mtime(src / "a", t0 + 100);
      set_mtime(dst / "a", t0);
      set_mtime(src / "b", t0);
      set_mtime(dst / "b", t0);
      const auto id = upload ? enqueue(s, true, true, tag, local_root.string(), remote_root.string(), c.overwrite)
                             : enqueue(s, false, true, tag, local_root.string(), remote_root.string(), c.overwrite);
      json done = wait_outcome(s, id);
      EXPECT_EQ(done.value("event", ""), "done") << done.dump();
      if (c.skipped) EXPECT_EQ(done.value("skipped", !*c.skipped), *c.skipped);
      else EXPECT_FALSE(done.contains("skipped"));
      for (char f : std::string("abc")) {
        const bool copied = c.copied.find(f) != std::string::npos;
        const std::string expected = copied ? std::string(4, static_cast<char>(std::toupper(f))) : std::string(4, f);
        EXPECT_EQ(test::read_file(dst / std::string(1, f)), expected) << f;
      }
    }
  }
  // Only newer with every file up to date: nothing copied, nothing skipped that matters? All skipped.
  fx.put("same/x", "x");
  test::write_file(local.path() / "same" / "x", "x");
  set_mtime(local.path() / "same" / "x", t0);
  set_mtime(fx.dir.path() / "same" / "x", t0);
  const auto id = enqueue(s, true, true, "same", local_path("same"), fx.path("same"), 2);
  EXPECT_EQ(wait_outcome(s, id).value("skipped", false), true);
  // Skip existing with no target at all: every file moved, nothing left out.
  test::write_file(local.path() / "fresh" / "y", "y");
  const auto fid = enqueue(s, true, true, "fresh", local_path("fresh"), fx.path("fresh"), 1);
  EXPECT_EQ(wait_outcome(s, fid).value("skipped", true), false);
}

TEST_F(SftpQueue, FolderJobsLeaveOutWhatTheExclusionMasksName) {
  call("set_max_parallel", {{"n", 3}});
  const std::uint32_t s = open();
  for (const char* rel : {"m/keep.txt", "m/skip.tmp", "m/cache/x", "m/sub/keep2", "m/sub/y.TMP", "m/sub2/z"})
    put_local(rel, rel);
  // Before the preferences are loaded nothing is excluded.
  const auto all = enqueue(s, true, true, "m", local_path("m"), fx.path("all"));
  EXPECT_EQ(wait_outcome(s, all).value("event", ""), "done");
  EXPECT_TRUE(fs::exists(fx.dir.path() / "all/skip.tmp"));
  EXPECT_TRUE(fs::exists(fx.dir.path() / "all/cache/x"));

  Prefs prefs;
  prefs.exclude_masks = " *.tmp ; cache/ ";
  apply_prefs(prefs);
  for (bool upload : {true, false}) {
    const std::string remote = upload ? fx.path("masked") : fx.path("all");
    const std::string target = upload ? (fx.dir.path() / "masked").string() : local_path("down");
    const auto id = enqueue(s, upload, true, "m", upload ? local_path("m") : local_path("down"), remote);
    EXPECT_EQ(wait_outcome(s, id).value("event", ""), "done");
    EXPECT_TRUE(fs::exists(fs::path(target) / "keep.txt")) << upload;
    EXPECT_TRUE(fs::exists(fs::path(target) / "sub/keep2")) << upload;
    EXPECT_TRUE(fs::exists(fs::path(target) / "sub2/z")) << upload;
    EXPECT_FALSE(fs::exists(fs::path(target) / "skip.tmp")) << upload;
    EXPECT_FALSE(fs::exists(fs::path(target) / "sub/y.TMP")) << upload;
    EXPECT_FALSE(fs::exists(fs::path(target) / "cache")) << upload;
  }
  apply_prefs(Prefs{});
}

TEST_F(SftpQueue, AFailedConnectionAttemptSaysWhy) {
  const std::uint32_t s = open();
  auto t = get_session(sessions, s)->transfers;
  const ConnectConfig good = *t->config->copy();
  fx.put("r.txt", "r");

  auto expect_failure = [&](const std::string& starts_with) {
    const auto id = enqueue(s, false, false, "r", local_path("r.txt"), fx.path("r.txt"));
    json failed = wait_outcome(s, id);
    EXPECT_EQ(kinds_of(s, id), (std::vector<std::string>{"started", "failed"}));
    EXPECT_EQ(failed.value("message", "").rfind(starts_with, 0), 0u) << failed.dump();
  };
  auto store = [&](const ConnectConfig& c) { t->config->store(c); };
  ConnectConfig bad = good;
  bad.credential = credential::Password{"wrong"};
  store(bad);
  expect_failure("not connected: authentication failed: ");

  // Good settings again: the next job connects and runs.
  store(good);
  auto id = enqueue(s, false, false, "r", local_path("r.txt"), fx.path("r.txt"));
  EXPECT_EQ(wait_outcome(s, id).value("event", ""), "done");

  // The server's key changes: a worker that must connect again says so.
  fx.sshd.restart(true);
  store(good);
  expect_failure("not connected: HOST KEY MISMATCH");
  // Without settings at all the message is the plain one.
  t->config->store(std::nullopt);
  expect_failure("not connected");
  EXPECT_EQ(events_of(s, t->next_id.load()).back()["message"], "not connected");
}

// A worker keeps its connection from job to job; it connects again after a
// connection or I/O error and when the session's settings changed.
TEST_F(SftpQueue, AWorkerReusesItsConnectionUntilAnIoErrorOrNewSettings) {
  call("set_max_parallel", {{"n", 1}});
  const std::uint32_t s = open();
  fx.put("k.txt", "k");
  auto run = [&](const std::string& local_file, const std::string& remote_file) {
    return wait_outcome(s, enqueue(s, false, false, "k", local_file, remote_file)).value("event", "");
  };
  EXPECT_EQ(run(local_path("k1"), fx.path("k.txt")), "done");
  int before = logins();
  EXPECT_EQ(run(local_path("k2"), fx.path("k.txt")), "done");
  EXPECT_EQ(run(local_path("k3"), fx.path("missing.txt")), "failed");  // the server's refusal: no reconnect
  EXPECT_EQ(run(local_path("k4"), fx.path("k.txt")), "done");
  EXPECT_EQ(logins(), before);

  EXPECT_EQ(run(local_path("no/such/folder/k5"), fx.path("k.txt")), "failed");  // a local I/O error
  EXPECT_EQ(run(local_path("k6"), fx.path("k.txt")), "done");
  EXPECT_EQ(logins(), before + 1);

  auto settings = get_session(sessions, s)->config;
  settings->store(settings->copy());
  EXPECT_EQ(run(local_path("k7"), fx.path("k.txt")), "done");
  EXPECT_EQ(logins(), before + 2);
}

// The worker's own pacing, timed by a fake clock: a resumed transfer waits
// only for the bytes it moves; each file of a folder job is paced.
TEST_F(SftpQueue, TheSpeedLimitPacesOnlyTheBytesAJobMoves) {
  const std::uint32_t s = open();
  call("set_speed_limit", {{"kbs", 100}});
  xfer_test::FakeClock clock;
  auto run = [&](EnqueueArgs args) {
    args.session_id = s;
    clock.clear();
    auto r = app::enqueue(sessions, emit_all_of(shell), args, start_detached_thread, clock.clock());
    EXPECT_TRUE(r.ok());
    return wait_outcome(s, r.value->get<std::uint64_t>()).value("event", "");
  };
  const std::string body = pattern_bytes((1 << 20) + 102'400);
  fx.put("res.bin", body);
  // What the failed attempts left, with the claims their failures named.
  test::write_file(LocalDownload::partial_name(local_path("res.bin")), body.substr(0, 1 << 20));
  EXPECT_EQ(run({0, false, false, "res.bin", local_path("res.bin"), fx.path("res.bin"), 0, true,
                 claim_for_partial(local_path("res.bin"), xfer_test::served_file(fx.dir.path() / "res.bin"))}),
            "done");
  EXPECT_EQ(read_local("res.bin"), body);
  EXPECT_EQ(clock.total_us(), 1'000'000);

  put_local("resu.bin", body);
  fx.put("resu.bin", body.substr(0, 1 << 20));
  EXPECT_EQ(run({0, true, false, "resu.bin", local_path("resu.bin"), fx.path("resu.bin"), 0, true,
                 claim_for_upload(local_path("resu.bin"), 1 << 20)}),
            "done");
  EXPECT_EQ(read_remote("resu.bin"), body);
  EXPECT_EQ(clock.total_us(), 1'000'000);

  for (int i = 0; i < 3; ++i) fx.put("three/f" + std::to_string(i), pattern_bytes(102'400, i));
  EXPECT_EQ(run({0, false, true, "three", local_path("three"), fx.path("three"), 0, false, std::nullopt}), "done");
  EXPECT_EQ(clock.total_us(), 3'000'000);
  for (auto d : clock.sleeps()) EXPECT_LE(d, std::chrono::milliseconds(120));
  call("set_speed_limit", {{"kbs", 0}});
}

}  // namespace
}  // namespace wendrel::app
