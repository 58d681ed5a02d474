// Keep-up through the dispatcher with real inotify and a real sshd: local
// changes made on disk, the remote folder inspected directly on disk.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "connect/reconnecting_transport.h"
#include "keepup/keep_up.h"
#include "keepup/keep_up_batch.h"
#include "ops/tree_test_util.h"
#include "support/tcp_proxy.h"
#include "sync/sync_rig.h"

namespace wendrel::app {
namespace {

using namespace sync_rig;

// Drives a keep-up through the dispatcher and waits for its "keepup" events. Tests check the
// server's disk as well as the event, since an event alone would not show that the bytes arrived.
class KeepUpRig : public ::testing::Test, protected SyncRig {
 protected:
  // An ended keep-up's thread may still be connecting or finishing a batch:
  // it must be gone before the server and the process's globals are.
  ~KeepUpRig() override {
    (void)end_keep_up(std::nullopt);
    // The wait has a limit and its result is checked, so a thread that hangs fails the test
    // instead of blocking the whole run.
    EXPECT_TRUE(wait_keep_up_threads(std::chrono::seconds(30)));
  }

  json args(const std::string& rel, bool mirror, std::optional<std::string> exclude = std::nullopt,
            bool sync_first = false) {
    json a = {{"sessionId", session},
              {"local", local(rel)},
              {"remote", remote(rel)},
              {"mirror", mirror},
              {"syncFirst", sync_first}};
    // Without a mask the key is left out altogether, not sent as null or as an empty string.
    if (exclude) a["exclude"] = *exclude;
    return a;
  }
  // Starts a keep-up of local rel onto remote rel (both made when missing).
  void start(const std::string& rel, bool mirror, std::optional<std::string> exclude = std::nullopt,
             bool sync_first = false) {
    fs::create_directories(local_root / rel);
    fx.make_dir(rel);
    auto r = call("start_keep_up", args(rel, mirror, exclude, sync_first));
    ASSERT_TRUE(r.ok) << r.value.dump();
    // Tests change files as soon as this returns, so they rely on the watch being in place when
    // "started" goes out. It does not mean the server was reached: with an unreachable one,
    // "started" still comes and "stopped" follows.
    ASSERT_TRUE(wait_event_kind("keepup", "started").has_value());
  }
  // Gives nullopt when no batch was applied within the limit. A test that waits for a second batch
  // calls clear_events first, so that the first batch's event can't answer again.
  std::optional<json> applied(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return wait_event_kind("keepup", "applied", limit);
  }
  std::size_t applied_count() {
    std::size_t n = 0;
    for (const json& e : events("keepup")) n += e["event"] == "applied";
    return n;
  }
  // No further "applied" comes within a while longer than a batch takes.
  void expect_nothing_applied() {
    // Compares with the count so far instead of with zero, so it also works after an earlier
    // batch: in the test with two starts the count is 1 before and must still be 1 after.
    const std::size_t before = applied_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The message is built only when the counts differ, that is once an event has been added, so
    // back() has an element to return.
    EXPECT_EQ(applied_count(), before) << events("keepup").back().dump();
  }

  // Set after the base classes are built, so a test begins with an open session. The disconnect
  // test puts a new id here once it has closed the first.
  std::uint32_t session = open();
};

// Compared as a whole, so an unexpected error or an extra key such as "overflow" fails the test
// too. A braced {"dir/"} arrives as the array ["dir/"], but {} would arrive as null, which is why
// empty lists are spelled json::array().
json applied_event(std::uint32_t session, json uploaded, json deleted) {
  return {{"event", "applied"},
          {"session", session},
          {"uploaded", std::move(uploaded)},
          {"deleted", std::move(deleted)},
          {"errors", json::array()}};
}

TEST_F(KeepUpRig, ANewFolderWithFilesInOneBatchIsUploadedAsOneTree) {
  start("w", false);
  fs::create_directories(local_root / "w/dir/sub");
  test::write_file(local_root / "w/dir/a", "1");
  test::write_file(local_root / "w/dir/sub/b", "22");
  auto e = applied();
  ASSERT_TRUE(e.has_value());
  // The new top folder stands for its whole tree: dir/sub and the two files get no entries of
  // their own.
  EXPECT_EQ(*e, applied_event(session, {"dir/"}, json::array()));
  EXPECT_EQ(test::read_file(remote_disk("w/dir/a")), "1");
  EXPECT_EQ(test::read_file(remote_disk("w/dir/sub/b")), "22");
}

TEST_F(KeepUpRig, AFolderMovedInIsUploadedWithWhatItHeldAndWatchedFromThen) {
  // Everything inside it existed before any watch could see it.
  put_local("outside/moved/a", "1");
  put_local("outside/moved/sub/b", "22");
  start("w", false);
  // The move is a single change in w; nothing reports moved/sub or the files one by one, so the
  // upload has to walk the folder to find them.
  fs::rename(local_root / "outside/moved", local_root / "w/moved");
  auto e = applied();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, applied_event(session, {"moved/"}, json::array()));
  EXPECT_EQ(test::read_file(remote_disk("w/moved/sub/b")), "22");
  clear_events();
  // Written two levels down, so the event comes only if the folders inside the moved one were
  // given watches as well.
  test::write_file(local_root / "w/moved/sub/c", "333");
  e = applied();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, applied_event(session, {"moved/sub/c"}, json::array()));
}

TEST_F(KeepUpRig, AFolderRenamedInsideIsReportedUnderItsNewName) {
  put_local("w/d/x", "1");
  put_remote("w/d/x", "1");
  start("w", true);
  fs::rename(local_root / "w/d", local_root / "w/e");
  auto e = applied();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, applied_event(session, {"e/"}, {"d"}));
  clear_events();
  // An inotify watch stays with the folder itself through a rename, so this change would be
  // reported as d/y if the watch still carried its old path.
  test::write_file(local_root / "w/e/y", "2");
  e = applied();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, applied_event(session, {"e/y"}, json::array()));
  EXPECT_EQ(test::read_file(remote_disk("w/e/y")), "2");
  EXPECT_FALSE(fs::exists(remote_disk("w/d")));
}

TEST_F(KeepUpRig, ADeepNewFileGetsItsRemoteParentsMade) {
  // Made before the start, so the batch holds only the file. The remote side has just w, and a,
  // a/b and a/b/c must be created there before f.txt can be uploaded.
  fs::create_directories(local_root / "w/a/b/c");
  start("w", false);
  test::write_file(local_root / "w/a/b/c/f.txt", "deep");
  auto e = applied();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, applied_event(session, {"a/b/c/f.txt"}, json::array()));
  EXPECT_EQ(test::read_file(remote_disk("w/a/b/c/f.txt")), "deep");
}

TEST_F(KeepUpRig, ADeletionReachesTheServerOnlyWithMirror) {
  for (const bool mirror : {true, false}) {
    SCOPED_TRACE(mirror ? "mirror" : "no mirror");
    clear_events();
    // Each round has a folder of its own, so what the mirror round deleted on the server can't
    // affect the round without mirror.
    const std::string rel = mirror ? "m" : "n";
    put_local(rel + "/f", "1");
    put_local(rel + "/d/x", "2");
    put_remote(rel + "/f", "1");
    put_remote(rel + "/d/x", "2");
    start(rel, mirror);
    fs::remove(local_root / rel / "f");
    fs::remove_all(local_root / rel / "d");
    if (mirror) {
      auto e = applied();
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ((*e)["uploaded"], json::array());
      // One entry for d covers d/x as well; the file inside is not listed.
      EXPECT_EQ((*e)["deleted"], json::array({"d", "f"}));
      EXPECT_FALSE(fs::exists(remote_disk(rel + "/f")));
      EXPECT_FALSE(fs::exists(remote_disk(rel + "/d")));
    } else {
      // Without mirror a batch of deletions sends no event at all, not one with empty lists.
      expect_nothing_applied();
      EXPECT_TRUE(fs::exists(remote_disk(rel + "/f")));
      EXPECT_TRUE(fs::exists(remote_disk(rel + "/d/x")));
    }
  }
}

TEST_F(KeepUpRig, ARenameUploadsTheNewNameAndWithMirrorDeletesTheOld) {
  for (const bool mirror : {true, false}) {
    SCOPED_TRACE(mirror ? "mirror" : "no mirror");
    clear_events();
    const std::string rel = mirror ? "m" : "n";
    put_local(rel + "/a.txt", "abc");
    put_remote(rel + "/a.txt", "abc");
    start(rel, mirror);
    fs::rename(local_root / rel / "a.txt", local_root / rel / "b.txt");
    auto e = applied();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, applied_event(session, {"b.txt"}, mirror ? json::array({"a.txt"}) : json::array()));
    EXPECT_EQ(test::read_file(remote_disk(rel + "/b.txt")), "abc");
    // The old name stays on the server exactly when mirror is off, which leaves both a.txt and
    // b.txt there.
    EXPECT_EQ(fs::exists(remote_disk(rel + "/a.txt")), !mirror);
  }
}

TEST_F(KeepUpRig, AFileCreatedAndDeletedInOneBatchGivesNothing) {
  start("w", true);
  test::write_file(local_root / "w/brief", "x");
  // Removed at once, so the file is gone when the batch looks at it. Mirror is on, so a deletion
  // recorded for a name the server never had would show up as an event.
  fs::remove(local_root / "w/brief");
  expect_nothing_applied();
  EXPECT_FALSE(fs::exists(remote_disk("w/brief")));
}

TEST_F(KeepUpRig, AFolderOnlyMaskKeepsTheRemoteTwinOfADeletedFolderAtDepth) {
  put_local("w/src/build/out.o", "obj");
  put_local("w/src/main.c", "v1");
  put_remote("w/src/build/out.o", "obj");
  put_remote("w/src/main.c", "v1");
  start("w", true, "build/");
  // Once the folder is gone the disk can't tell whether src/build was a folder or a file, yet the
  // mask "build/" fits folders only and must still protect the remote copy.
  fs::remove_all(local_root / "w/src/build");
  // Gives the batch something to apply, so the test can wait for an event and see that the
  // deletion is missing from it.
  test::write_file(local_root / "w/src/main.c", "v2");
  auto e = applied();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, applied_event(session, {"src/main.c"}, json::array()));
  EXPECT_EQ(test::read_file(remote_disk("w/src/build/out.o")), "obj");
  EXPECT_EQ(test::read_file(remote_disk("w/src/main.c")), "v2");
}

TEST_F(KeepUpRig, ASecondStartReplacesTheFirstWithoutAStoppedEvent) {
  start("one", false);
  start("two", false);
  EXPECT_EQ(keep_up_status(), (json{{"session", session}, {"local", local("two")}, {"remote", remote("two")}}));
  // Changed in both folders: only g may be reported, which shows that the first watch no longer
  // has any effect.
  test::write_file(local_root / "one/f", "1");
  test::write_file(local_root / "two/g", "2");
  auto e = applied();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, applied_event(session, {"g"}, json::array()));
  expect_nothing_applied();
  EXPECT_FALSE(fs::exists(remote_disk("one/f")));
  int started = 0;
  for (const json& ev : events("keepup")) {
    EXPECT_NE(ev["event"], "stopped");
    started += ev["event"] == "started";
  }
  EXPECT_EQ(started, 2);
  // A file where a folder is needed is refused, and the keep-up goes on.
  put_local("a-file", "x");
  json a = args("two", false);
  a["local"] = local("a-file");
  // A refused start must leave the running keep-up alone, so the status afterwards still names
  // two.
  auto r = call("start_keep_up", a);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, local("a-file") + " is not a folder");
  EXPECT_EQ(keep_up_status()["local"], local("two"));
}

TEST_F(KeepUpRig, AnUnreachableServerGivesStartedThenStoppedWithTheReason) {
  {
    // The session was opened with the working port. Storing a changed copy of its config makes
    // only connections opened later fail, here the keep-up's own.
    auto s = get_session(sessions, session);
    auto c = s->config->copy();
    c->port = test::free_port();
    s->config->store(c);
  }
  start("w", false);
  auto stopped = wait_event_kind("keepup", "stopped");
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ((*stopped)["session"], session);
  // rfind with position 0 matches only at the start of the text; what follows the prefix is left
  // open.
  EXPECT_EQ((*stopped)["reason"].get<std::string>().rfind("couldn't connect: connection failed: ", 0), 0u)
      << stopped->dump();
  const auto all = events("keepup");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["event"], "started");
  EXPECT_TRUE(keep_up_status().is_null());
}

TEST_F(KeepUpRig, AnOldThreadThatFailsLaterCannotEndANewerKeepUp) {
  test::TcpProxy proxy("127.0.0.1", fx.sshd.port());
  proxy.set_mode(test::TcpProxy::Mode::Stall);
  auto s = get_session(sessions, session);
  auto set_port = [&](std::uint16_t port) {
    auto c = s->config->copy();
    c->port = port;
    s->config->store(c);
  };
  set_port(proxy.port());
  start("old", false);  // its thread hangs in the handshake
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the old thread has connected to the proxy. If the port were set back sooner, that
  // thread could still read the real one and connect normally.
  while (proxy.connections_accepted() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(proxy.connections_accepted(), 1);
  set_port(fx.sshd.port());
  clear_events();
  start("new", false);
  // The order matters: the old thread must fail only after the new keep-up has started, or there
  // would be no newer one for it to end by mistake.
  proxy.cut_all();  // now the old thread fails to connect
  test::write_file(local_root / "new/f", "1");
  auto e = applied();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, applied_event(session, {"f"}, json::array()));
  for (const json& ev : events("keepup")) EXPECT_NE(ev["event"], "stopped") << ev.dump();
  EXPECT_EQ(keep_up_status()["local"], local("new"));
}

TEST_F(KeepUpRig, DisconnectAndStopEndTheKeepUpWithTheirReasons) {
  start("w", false);
  // Disconnecting another id is answered ok but must not touch this session's keep-up.
  EXPECT_TRUE(call("disconnect", {{"sessionId", session + 100}}).ok);
  EXPECT_FALSE(keep_up_status().is_null());
  EXPECT_TRUE(call("disconnect", {{"sessionId", session}}).ok);
  // Read without waiting, so the "stopped" event has to be out before the disconnect call returns.
  EXPECT_EQ(events("keepup").back(), (json{{"event", "stopped"}, {"reason", "disconnected"}, {"session", session}}));
  EXPECT_TRUE(keep_up_status().is_null());

  session = open();
  start("w", false);
  EXPECT_TRUE(call("stop_keep_up").ok);
  EXPECT_EQ(events("keepup").back(), (json{{"event", "stopped"}, {"session", session}, {"reason", "stopped"}}));
  const std::size_t count = events("keepup").size();
  // A second stop is answered ok and sends no second "stopped" event.
  EXPECT_TRUE(call("stop_keep_up").ok);
  EXPECT_EQ(events("keepup").size(), count);
  EXPECT_TRUE(call("keep_up_status").value.is_null());
}

TEST_F(KeepUpRig, LostChangesTriggerAFullUploadPassThatTheEventNames) {
  put_local("w/missed.txt", "never reported");
  put_local("w/d/also", "1");
  put_remote("w/stale", "gone locally");
  start("w", true);
  // The files were there before the start and syncFirst is off, so no change was ever reported for
  // them; only a full comparison of both sides can find them.
  ASSERT_TRUE(keep_up_simulate_overflow());
  auto e = applied();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ((*e)["overflow"], true);
  std::set<std::string> uploaded;
  for (const auto& u : (*e)["uploaded"]) uploaded.insert(u.get<std::string>());
  // The full pass names single files, so d/also appears here where an ordinary batch would report
  // a new folder as "d/". The set leaves the order open.
  EXPECT_EQ(uploaded, (std::set<std::string>{"missed.txt", "d/also"}));
  EXPECT_EQ((*e)["deleted"], json::array({"stale"}));
  EXPECT_EQ(test::read_file(remote_disk("w/missed.txt")), "never reported");
  EXPECT_FALSE(fs::exists(remote_disk("w/stale")));
}

TEST_F(KeepUpRig, SyncFirstBringsTheRemoteFolderUpToDateWithoutAnEvent) {
  put_local("w/old.txt", "before the start");
  start("w", false, std::nullopt, true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // No event announces the first synchronisation, so the disk is polled. If the time runs out,
  // read_file gives "" and the comparison below fails.
  while (!fs::exists(remote_disk("w/old.txt")) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(test::read_file(remote_disk("w/old.txt")), "before the start");
  expect_nothing_applied();
}

TEST_F(KeepUpRig, APathBesideTheFolderWithASharedPrefixIsNotInsideIt) {
  put_local("www2/f", "outside");
  put_local("www/f", "inside");
  fx.make_dir("www");
  auto transport = connect_with_reconnect(fx.config()).value();
  BatchResult result;
  // Calls apply_batch directly with paths the watcher would not hand over. Cutting off the text of
  // www would turn www2/f into "2/f", and the last two paths are the folder itself, which must be
  // neither uploaded nor deleted.
  apply_batch(*transport, {local("www"), remote("www"), {}, true},
              {local("www2/f"), local("www2"), local("www"), local("www") + "/"}, result);
  EXPECT_TRUE(result.empty());
  EXPECT_FALSE(fs::exists(remote_disk("www/f")));
}

TEST_F(KeepUpRig, APathThatCannotBeLookedAtIsNeverDeletedOnTheServer) {
  put_local("w/locked/f", "1");
  put_remote("w/locked/f", "1");
  fs::permissions(local_root / "w/locked", fs::perms::none);
  auto transport = connect_with_reconnect(fx.config()).value();
  BatchResult result;
  {
    test::ObeyFilePermissions obey;  // this thread only: lstat now answers "permission denied"
    // The file still exists but lstat fails. Only a path known to be gone may be deleted under
    // mirror, so this one has to end as an error and leave the remote copy in place.
    apply_batch(*transport, {local("w"), remote("w"), {}, true}, {local("w/locked/f")}, result);
  }
  fs::permissions(local_root / "w/locked", fs::perms::owner_all);
  EXPECT_TRUE(result.deleted.empty());
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_NE(result.errors[0].find("Permission denied"), std::string::npos) << result.errors[0];
  EXPECT_EQ(test::read_file(remote_disk("w/locked/f")), "1");
}

}  // namespace
}  // namespace wendrel::app
