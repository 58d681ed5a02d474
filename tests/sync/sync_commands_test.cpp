// The synchronisation preview and run through the dispatcher, against a real
// sshd: both trees are real, the remote one inspected directly on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sync/sync_rig.h"

namespace wendrel::app {
namespace {

using namespace sync_rig;

// Lays small trees directly on both disks, sends sync_plan and sync_run through the dispatcher,
// and compares the answer, the recorded events and what is left on disk. Both commands take the
// same arguments from args(), so a preview can be held against the run that follows it. run()
// returns the event that ended the run, and the free helpers reduce plans and trees to sets, which
// makes those comparisons independent of order. For mirror runs the tree must be looked at before
// the run, since the removals are worked out from the difference.
class SyncCommands : public ::testing::Test, protected SyncRig {
 protected:
  // The local and remote paths keep their places in either direction; only "direction" decides
  // which one is the source.
  json args(const std::string& local_path, const std::string& remote_path, const std::string& direction, bool mirror,
            std::optional<std::string> exclude = std::nullopt) {
    json a = {{"sessionId", session},
              {"local", local_path},
              {"remote", remote_path},
              {"direction", direction},
              {"mirror", mirror}};
    // Without a pattern the key is left out altogether, so passing "" makes a different call from
    // passing nothing.
    if (exclude) a["exclude"] = *exclude;
    return a;
  }
  // Starts a run and waits for its end; the "done" or "failed" event.
  json run(const json& a) {
    // wait_event searches everything recorded so far, so the end of an earlier run would be taken
    // for this one's if it were still there.
    clear_events();
    auto r = call("sync_run", a);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns json.
    EXPECT_TRUE(r.ok) << r.value.dump();
    auto end = wait_event("sync", [](const json& e) { return e["event"] == "done" || e["event"] == "failed"; });
    EXPECT_TRUE(end.has_value()) << "the run never ended";
    // After a timeout the caller gets an empty object, whose "event" matches neither "done" nor
    // "failed", so the caller's own check fails too.
    return end.value_or(json::object());
  }
  std::set<std::string> deletes_of(const json& plan) {
    std::set<std::string> out;
    for (const auto& d : plan["deletes"]) out.insert(d.get<std::string>());
    return out;
  }

  // Opened once for each test, when the fixture is built; the base SyncRig, with its server and
  // folders, is already complete by then.
  std::uint32_t session = open();
};

// One text per item, such as "was-dir 10 missing": relative path, size in bytes, reason.
std::set<std::string> item_texts(const json& plan) {
  std::set<std::string> out;
  for (const auto& i : plan["items"])
    out.insert(i["rel"].get<std::string>() + " " + std::to_string(i["size"].get<std::uint64_t>()) + " " +
               i["reason"].get<std::string>());
  return out;
}

// Each line: one source file and its destination twin, mtimes 1 s and 3 s apart.
struct ReasonCase {
  const char* name;
  const char* source;
  std::int64_t source_time;
  const char* dest;  // nullptr: missing
  std::int64_t dest_time;
  const char* reason;  // nullptr: not listed
};
// Sizes decide before times: "size" is listed (4 bytes against 3) although its destination is 50 s
// newer. With equal sizes a source 3 s newer is listed and one 1 s newer is not, so a small
// difference in time is tolerated. A newer destination of the same size is left alone, even where
// the bytes differ ("older3").
const ReasonCase kReasons[] = {
    {"missing", "abc", T0, nullptr, 0, "missing"}, {"size", "abcd", T0, "abc", T0 + 50, "size differs"},
    {"newer3", "abc", T0 + 3, "xyz", T0, "newer"}, {"newer1", "abc", T0 + 1, "xyz", T0, nullptr},
    {"older3", "abc", T0, "xyz", T0 + 3, nullptr}, {"same", "abc", T0, "abc", T0, nullptr},
};

TEST_F(SyncCommands, ThePreviewGivesEveryReasonInBothDirections) {
  for (const std::string direction : {"upload", "download"}) {
    SCOPED_TRACE(direction);
    const bool up = direction == "upload";
    std::set<std::string> expected;
    for (const ReasonCase& c : kReasons) {
      // Both passes share one fixture, so the direction serves as the top folder and keeps the
      // files of one pass out of the other's plan.
      const std::string src = direction + "/" + c.name;
      if (up) put_local(src, c.source, c.source_time);
      else put_remote(src, c.source, c.source_time);
      if (c.dest) {
        if (up) put_remote(src, c.dest, c.dest_time);
        else put_local(src, c.dest, c.dest_time);
      }
      // The size expected is the source's, so the "size" row becomes "size 4 size differs".
      if (c.reason)
        expected.insert(std::string(c.name) + " " + std::to_string(std::string(c.source).size()) + " " + c.reason);
    }
    if (up) put_local(direction + "/sub/f", "1");
    else put_remote(direction + "/sub/f", "1");
    if (!up) fs::create_directories(local_root / direction);
    if (up) fx.make_dir(direction);
    // The destination has no "sub", so the folder must appear in "dirs" as well as its file among
    // the items.
    expected.insert("sub/f 1 missing");
    auto r = call("sync_plan", args(local(direction), remote(direction), direction, false));
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(item_texts(r.value), expected);
    EXPECT_EQ(r.value["dirs"], json::array({"sub"}));
    EXPECT_EQ(r.value["deletes"], json::array());
  }
}

TEST_F(SyncCommands, ThePreviewRefusesBadCallsAndAnswersAnEmptyPlanWhenNothingIsToDo) {
  fs::create_directories(local_root / "same");
  fx.make_dir("same");
  auto r = call("sync_plan", args(local("same"), remote("same"), "Upload", false));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "unknown sync direction: Upload");
  // Both the session and the direction are wrong here; the answer names the session, so that is
  // checked first.
  json unknown = args(local("same"), remote("same"), "Upload", false);
  unknown["sessionId"] = 999;
  r = call("sync_plan", unknown);
  EXPECT_EQ(r.value, "not connected");
  r = call("sync_run", unknown);
  EXPECT_EQ(r.value, "not connected");
  // The source is empty and mirror is on, yet no confirmation is asked for, since the destination
  // holds nothing to delete.
  r = call("sync_plan", args(local("same"), remote("same"), "upload", true, ""));
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The whole text is compared, so an additional key would fail the test; json writes its keys in
  // alphabetical order.
  EXPECT_EQ(r.value.dump(), R"({"deletes":[],"dirs":[],"items":[]})");
  EXPECT_TRUE(events("sync").empty());
}

// The entries that went or changed kind between two looks at a tree, only
// the topmost of each removed subtree.
std::set<std::string> removed_between(const fs::path& root, const std::set<std::string>& before,
                                      const std::map<std::string, bool>& kinds_before) {
  const std::set<std::string> after = tree_of(root);
  std::set<std::string> out;
  for (const std::string& p : before) {
    const bool gone = !after.count(p);
    // A folder replaced by a file of the same name still counts as removed, though its path is in
    // both looks.
    const bool changed = !gone && fs::is_directory(root / p) != kinds_before.at(p);
    if (!gone && !changed) continue;
    const std::string parent = fs::path(p).parent_path().string();
    // Skips what went along with its parent. "a/old/f" is dropped because "a/old" is gone;
    // "was-dir/inner" because "was-dir", still present but now a file, is already in the result.
    // The set's order puts a parent before its children, so the parent has been decided by then.
    if (!parent.empty() && (!after.count(parent) || out.count(parent))) continue;
    out.insert(p);
  }
  return out;
}

// Has to be called before the run: afterwards the disk no longer tells what a replaced path used
// to be.
std::map<std::string, bool> kinds(const fs::path& root, const std::set<std::string>& paths) {
  std::map<std::string, bool> out;
  for (const auto& p : paths) out[p] = fs::is_directory(root / p);
  return out;
}

TEST_F(SyncCommands, AnUploadMirrorRemovesNestedExtrasAndAFolderWhoseLocalTwinIsAFileAsPreviewed) {
  put_local("src/a/b/kept", "1");
  put_local("src/was-dir", "now a file");
  put_local("src/new.txt", "new");
  put_local("src/local.tmp", "excluded");
  put_remote("dst/a/b/kept", "1");
  put_remote("dst/a/b/stale", "2");
  put_remote("dst/a/old/f", "3");
  put_remote("dst/top-stale", "4");
  put_remote("dst/deep/x/y/z", "5");
  put_remote("dst/was-dir/inner", "6");
  put_remote("dst/remote.tmp", "excluded");

  auto plan = call("sync_plan", args(local("src"), remote("dst"), "upload", true, "*.tmp"));
  ASSERT_TRUE(plan.ok) << plan.value.dump();
  // A removed subtree is listed by its top only: "a/old" and "deep", not the files inside.
  // "remote.tmp" has no local twin but matches the exclusion, so it is not listed.
  EXPECT_EQ(deletes_of(plan.value), (std::set<std::string>{"a/b/stale", "a/old", "top-stale", "deep", "was-dir"}));
  // "was-dir" is both a delete and an item: the remote folder has to go before the file can take
  // its name.
  EXPECT_EQ(item_texts(plan.value), (std::set<std::string>{"was-dir 10 missing", "new.txt 3 missing"}));

  // Looked at after the preview, so an entry the preview itself had removed would be missing from
  // the difference and fail the comparison below.
  const std::set<std::string> before = tree_of(remote_disk("dst"));
  const auto before_kinds = kinds(remote_disk("dst"), before);
  json end = run(args(local("src"), remote("dst"), "upload", true, "*.tmp"));
  ASSERT_EQ(end["event"], "done") << end.dump();
  // Copied are "was-dir" (10 bytes) and "new.txt" (3), 13 bytes in all; skipped is "a/b/kept". The
  // excluded "local.tmp" counts as neither.
  EXPECT_EQ(end["copied"], 2);
  EXPECT_EQ(end["skipped"], 1);
  EXPECT_EQ(end["bytes"], 13);
  EXPECT_EQ(removed_between(remote_disk("dst"), before, before_kinds), deletes_of(plan.value));
  EXPECT_EQ(test::read_file(remote_disk("dst/was-dir")), "now a file");
  EXPECT_TRUE(fs::exists(remote_disk("dst/remote.tmp")));
  EXPECT_FALSE(fs::exists(remote_disk("dst/local.tmp")));
  EXPECT_EQ(test::read_file(remote_disk("dst/a/b/kept")), "1");
}

TEST_F(SyncCommands, ADownloadMirrorRemovesTopLevelExtrasOnlyAsPreviewed) {
  put_remote("src/keep.txt", "k");
  put_remote("src/both/remote-only", "r");
  put_remote("src/remote.tmp", "excluded");
  put_local("dst/keep.txt", "k");
  put_local("dst/both/local-only", "l");
  put_local("dst/gone.txt", "g");
  put_local("dst/gone-dir/deep/f", "f");
  put_local("dst/kept.tmp", "t");

  auto plan = call("sync_plan", args(local("dst"), remote("src"), "download", true, "*.tmp"));
  ASSERT_TRUE(plan.ok) << plan.value.dump();
  // "both/local-only" has no remote twin but lies inside a folder present on both sides, so a
  // download leaves it, unlike "a/b/stale" in the upload test.
  EXPECT_EQ(deletes_of(plan.value), (std::set<std::string>{"gone.txt", "gone-dir"}));

  const std::set<std::string> before = tree_of(local_root / "dst");
  const auto before_kinds = kinds(local_root / "dst", before);
  json end = run(args(local("dst"), remote("src"), "download", true, "*.tmp"));
  ASSERT_EQ(end["event"], "done") << end.dump();
  EXPECT_EQ(removed_between(local_root / "dst", before, before_kinds), deletes_of(plan.value));
  EXPECT_EQ(tree_of(local_root / "dst"),
            (std::set<std::string>{"keep.txt", "both", "both/local-only", "both/remote-only", "kept.tmp"}));
}

TEST_F(SyncCommands, ASourceThatCannotBeListedFailsThePreviewAndTheRunAndNothingIsDeleted) {
  // Locked once at the root and once one level down, where the root itself can still be listed.
  for (const std::string locked : {"src", "src/sub"}) {
    SCOPED_TRACE(locked);
    put_remote("src/sub/f", "1");
    put_local("dst/extra", "stays");
    fs::permissions(remote_disk(locked), fs::perms::none);
    auto plan = call("sync_plan", args(local("dst"), remote("src"), "download", true));
    EXPECT_FALSE(plan.ok);
    // The first letter is left out so that either capitalisation matches.
    EXPECT_NE(plan.value.get<std::string>().find("ermission denied"), std::string::npos) << plan.value.dump();
    json end = run(args(local("dst"), remote("src"), "download", true));
    EXPECT_EQ(end["event"], "failed");
    EXPECT_EQ(end["message"], plan.value);
    // Unlocked again for the next pass, which would otherwise still fail at "src" and never get as
    // far as "src/sub".
    fs::permissions(remote_disk(locked), fs::perms::owner_all);
    EXPECT_EQ(test::read_file(local_root / "dst/extra"), "stays");
  }
}

TEST_F(SyncCommands, AMirrorDownloadOfAMissingSourceDeletesNothingAndOfAnEmptyOneOnlyWhenConfirmed) {
  put_local("dst/a.txt", "alpha");
  // The length is given because the text begins with a zero byte, which would otherwise end it at
  // once.
  put_local("dst/sub/b.bin", std::string("\0\x01\xff", 3));
  ASSERT_EQ(::symlink("a.txt", (local_root / "dst/link").c_str()), 0);
  const auto before = contents_of(local_root / "dst");

  // Missing: refused by the preview and the run, confirmed or not.
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    json a = args(local("dst"), remote("missing"), "download", true);
    a["confirmEmpty"] = confirm;
    auto plan = call("sync_plan", a);
    EXPECT_FALSE(plan.ok);
    json end = run(a);
    ASSERT_EQ(end["event"], "failed") << end.dump();
    EXPECT_NE(end["message"].get<std::string>().find(remote("missing") + " is not a folder on the server"),
              std::string::npos)
        << end.dump();
    EXPECT_EQ(contents_of(local_root / "dst"), before);
  }

  // Empty: refused with the count until the run is confirmed.
  fs::create_directories(remote_disk("empty"));
  // The count of 3 is of top-level entries: "a.txt", "link" and "sub". "sub/b.bin" is not counted
  // separately.
  json end = run(args(local("dst"), remote("empty"), "download", true));
  ASSERT_EQ(end["event"], "failed") << end.dump();
  EXPECT_NE(end["message"].get<std::string>().find(remote("empty") + " is empty; mirroring it would delete all 3 "
                                                                     "entries at the destination, so nothing was "
                                                                     "deleted (confirm to delete them)"),
            std::string::npos)
      << end.dump();
  EXPECT_EQ(contents_of(local_root / "dst"), before);
  // The preview refuses the same way, and once confirmed lists every removal
  // the confirmed run then makes.
  auto refused = call("sync_plan", args(local("dst"), remote("empty"), "download", true));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find(" is empty; mirroring it would delete all 3 entries"),
            std::string::npos)
      << refused.value.dump();
  json confirmed = args(local("dst"), remote("empty"), "download", true);
  confirmed["confirmEmpty"] = true;
  auto listed = call("sync_plan", confirmed);
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  auto deletes = listed.value["deletes"].get<std::vector<std::string>>();
  std::sort(deletes.begin(), deletes.end());
  EXPECT_EQ(deletes, (std::vector<std::string>{"a.txt", "link", "sub"}));
  // Confirming a preview still only lists; the tree is unchanged until the run.
  EXPECT_EQ(contents_of(local_root / "dst"), before);
  end = run(confirmed);
  ASSERT_EQ(end["event"], "done") << end.dump();
  EXPECT_TRUE(tree_of(local_root / "dst").empty());
}

TEST_F(SyncCommands, AnUpToDateRunCopiesNothingAndCountsEveryFileSkipped) {
  put_local("src/a", "1");
  put_local("src/d/b", "22");
  put_remote("dst/a", "1");
  put_remote("dst/d/b", "22");
  json end = run(args(local("src"), remote("dst"), "upload", false));
  ASSERT_EQ(end["event"], "done") << end.dump();
  // The whole event is compared, so the counts, the session and the absence of other keys are
  // checked together.
  EXPECT_EQ(end, (json{{"event", "done"}, {"session", session}, {"copied", 0}, {"skipped", 2}, {"bytes", 0}}));
  for (const json& e : events("sync")) EXPECT_NE(e["event"], "progress");
}

TEST_F(SyncCommands, ASecondRunOnTheSessionIsRefusedWhileTheFirstIsInFlight) {
  // 32 MiB, to keep the first run busy while the second call arrives.
  put_local("src/big", std::string(32 << 20, 'x'));
  fx.make_dir("dst");
  clear_events();
  const json a = args(local("src"), remote("dst"), "upload", false);
  // Both calls are sent before either answer is awaited.
  auto first = send("sync_run", a);
  auto second = send("sync_run", a);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto answers = std::vector<test_harness::Answer>{first.get(), second.get()};
  int refused = 0;
  // Either call may be the one refused, so refusals are counted and not tied to an order.
  for (const auto& ans : answers) {
    if (ans.ok) continue;
    ++refused;
    EXPECT_EQ(ans.value, "A synchronisation is already running on this session");
  }
  EXPECT_EQ(refused, 1);
  auto end = wait_event_kind("sync", "done", std::chrono::seconds(60));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["copied"], 1);
  EXPECT_FALSE(events("sync").empty());
  EXPECT_EQ(events("sync").front()["event"], "progress");
  // Once it has ended the session takes the next run.
  json next = run(a);
  EXPECT_EQ(next["event"], "done");
  // The file copied by the first run now counts as up to date.
  EXPECT_EQ(next["skipped"], 1);
}

}  // namespace
}  // namespace wendrel::app
