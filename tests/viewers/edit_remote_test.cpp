// Editing remote files against a real sshd, with a recording stand-in for
// xdg-open early in PATH that can rewrite the copy as an editor would. The
// watcher looks every 1.5 s, so these cases wait (bounded) on real time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "edit/edit_names.h"
#include "edit/edit_watch.h"
#include "edit/edited_files.h"
#include "support/temp_dir.h"
#include "viewers/viewer_rig.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;
using viewer_rig::ViewerRig;
using viewer_rig::wait_until;

constexpr std::chrono::milliseconds kEventWait{8000};
// Long enough for two more looks of the watcher.
constexpr std::chrono::milliseconds kQuiet{3500};

class EditRemote : public ViewerRig {
 protected:
  void SetUp() override {
    // The stand-in logs its arguments and, while the file "rewrite" exists,
    // writes its content into the file it was asked to open.
    const std::string bin = (stand_in / "bin").string();
    write_file(stand_in / "bin" / "xdg-open",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$*\" >> '" +
                   (stand_in / "calls").string() +
                   "'\n"
                   "p=${1#file://}\n"
                   "if [ -f '" +
                   (stand_in / "rewrite").string() + "' ]; then cat '" + (stand_in / "rewrite").string() +
                   "' > \"$p\"; fi\n");
    fs::permissions(stand_in / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path = path ? path : "";
    ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    id = open();
  }
  void TearDown() override {
    // Removing the copies ends their watchers before the shell goes.
    remove_private_temp_dir();
    EXPECT_TRUE(wait_until([] { return edited_files_count() == 0; }, std::chrono::seconds(5)));
    ::setenv("PATH", old_path.c_str(), 1);
  }

  test_harness::Answer edit(const std::string& rel, std::uint32_t session = 0) {
    return call("edit_remote", {{"sessionId", session ? session : id}, {"path", fx.path(rel)}});
  }
  // The stand-in's calls, one per line.
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    std::istringstream in(read_file(stand_in / "calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool wait_opened(size_t n) {
    return wait_until([&] { return opened().size() >= n; }, std::chrono::seconds(5));
  }
  void editor_writes(const std::string& text) { write_file(stand_in / "rewrite", text); }
  std::vector<json> edit_events() {
    std::vector<json> out;
    for (auto& e : shell.events_named("edit")) out.push_back(e.second);
    return out;
  }
  bool wait_events(size_t n) {
    return wait_until([&] { return edit_events().size() >= n; }, kEventWait);
  }
  // The copy of the remote file `rel` of session `session`.
  std::string copy_of(const std::string& rel, std::uint32_t session) {
    return temp_folder() + "/" + edit_folder_name(session, fx.path(rel)) + "/" + fs::path(rel).filename().string();
  }

  TempDir stand_in{"wendrel-xdg-open"};
  std::string old_path;
  std::uint32_t id = 0;
};

TEST(EditNames, HashVectorAndFolderName) {
  EXPECT_EQ(edit_hash(1, "/srv/notes.txt"), 0x4f822d5e977be07fULL);
  EXPECT_EQ(edit_folder_name(1, "/srv/notes.txt"), "wenedit-" + std::to_string(::getpid()) + "-4f822d5e977be07f");
  // The trailing slash and the session are part of the hash; leading zeros stay.
  EXPECT_NE(edit_hash(1, "/srv/notes.txt/"), edit_hash(1, "/srv/notes.txt"));
  EXPECT_NE(edit_hash(2, "/srv/notes.txt"), edit_hash(1, "/srv/notes.txt"));
  const std::string name = edit_folder_name(7, "/x");
  EXPECT_EQ(name.size(), std::string("wenedit-").size() + std::to_string(::getpid()).size() + 1 + 16);
}

TEST_F(EditRemote, TheEditorsSaveIsUploadedOnceAndSavesWithinOnePeriodMerge) {
  fx.put("notes.txt", "original");
  editor_writes("changed by editor");
  auto r = edit("notes.txt");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, nullptr);
  ASSERT_TRUE(wait_opened(1));
  const std::string copy = copy_of("notes.txt", id);
  EXPECT_EQ(opened(), (std::vector<std::string>{"file://" + copy}));
  struct stat st {};
  ASSERT_EQ(::stat(fs::path(copy).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(wait_events(1));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(edit_events(), (std::vector<json>{{{"name", "notes.txt"}, {"ok", true}, {"message", ""}}}));
  EXPECT_EQ(read_file(fx.path("notes.txt")), "changed by editor");

  // Right after an upload: two saves well within one period give one upload.
  write_file(copy, "second");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  write_file(copy, "third");
  ASSERT_TRUE(wait_events(2));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(edit_events().size(), 2u);
  EXPECT_EQ(read_file(fx.path("notes.txt")), "third");

  // A save that keeps the modification time is not seen.
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  write_file(copy, "fourth");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(edit_events().size(), 2u);
  EXPECT_EQ(read_file(fx.path("notes.txt")), "third");
}

TEST_F(EditRemote, ASaveJustBeforeQuittingIsUploadedAtQuit) {
  fx.put("late.txt", "original");
  ASSERT_TRUE(edit("late.txt").ok);
  ASSERT_TRUE(wait_opened(1));
  // Saved and quit at once, before the watcher's next look.
  write_file(copy_of("late.txt", id), "saved at the last moment");
  flush_edits_before_quit(std::chrono::seconds(10));
  EXPECT_EQ(read_file(fx.path("late.txt")), "saved at the last moment");
  // The page is gone at quit: the outcome goes to the log, not to an event.
  EXPECT_TRUE(edit_events().empty());
  // Nothing new since: a second flush uploads nothing.
  fx.put("late.txt", "changed on the server");
  flush_edits_before_quit(std::chrono::seconds(10));
  EXPECT_EQ(read_file(fx.path("late.txt")), "changed on the server");
}

TEST_F(EditRemote, EditingAgainWhileWatchedReopensTheCopyWithoutDownloading) {
  fx.put("a.txt", "first");
  ASSERT_TRUE(edit("a.txt").ok);
  fx.put("a.txt", "changed on the server");
  ASSERT_TRUE(edit("a.txt").ok);
  ASSERT_TRUE(wait_opened(2));
  const std::string copy = copy_of("a.txt", id);
  EXPECT_EQ(opened(), (std::vector<std::string>{"file://" + copy, "file://" + copy}));
  EXPECT_EQ(read_file(copy), "first");
  EXPECT_EQ(edited_files_count(), 1u);
}

TEST_F(EditRemote, AFailedUploadIsReportedAndTriedAgainOnlyAtTheNextSave) {
  fx.put("ro/locked.txt", "keep");
  ::chmod(fx.path("ro/locked.txt").c_str(), 0444);
  ::chmod(fx.path("ro").c_str(), 0555);
  editor_writes("attempt");
  ASSERT_TRUE(edit("ro/locked.txt").ok);
  ASSERT_TRUE(wait_events(1));
  std::this_thread::sleep_for(kQuiet);
  auto events = edit_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "locked.txt");
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_NE(events[0]["message"].get<std::string>().find("[SFTP(3)]"), std::string::npos) << events[0];
  EXPECT_EQ(read_file(fx.path("ro/locked.txt")), "keep");

  // The server lets it be written now; the next save goes through.
  ::chmod(fx.path("ro").c_str(), 0755);
  ::chmod(fx.path("ro/locked.txt").c_str(), 0644);
  write_file(copy_of("ro/locked.txt", id), "second attempt");
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(edit_events()[1], (json{{"name", "locked.txt"}, {"ok", true}, {"message", ""}}));
  EXPECT_EQ(read_file(fx.path("ro/locked.txt")), "second attempt");
}

TEST_F(EditRemote, DeletingTheCopyEndsTheWatcherAndTheNextEditDownloadsAgain) {
  fx.put("d.txt", "one");
  ASSERT_TRUE(edit("d.txt").ok);
  const std::string copy = copy_of("d.txt", id);
  ASSERT_EQ(edited_files_count(), 1u);
  fs::remove(copy);
  EXPECT_TRUE(wait_until([] { return edited_files_count() == 0; }, std::chrono::seconds(4)));
  EXPECT_TRUE(edit_events().empty());

  fx.put("d.txt", "two");
  ASSERT_TRUE(edit("d.txt").ok);
  EXPECT_EQ(read_file(copy), "two");
  EXPECT_EQ(edited_files_count(), 1u);
}

TEST_F(EditRemote, AfterDisconnectTheNextSaveStillUploads) {
  fx.put("kept.txt", "before");
  ASSERT_TRUE(edit("kept.txt").ok);
  ASSERT_TRUE(call("disconnect", {{"sessionId", id}}).ok);
  auto again = edit("kept.txt");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "not connected");

  write_file(copy_of("kept.txt", id), "after disconnect");
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(edit_events()[0], (json{{"name", "kept.txt"}, {"ok", true}, {"message", ""}}));
  EXPECT_EQ(read_file(fx.path("kept.txt")), "after disconnect");
}

TEST_F(EditRemote, TheSamePathInTwoSessionsHasTwoCopies) {
  fx.put("shared.txt", "s");
  const std::uint32_t second = open();
  ASSERT_NE(second, id);
  ASSERT_TRUE(edit("shared.txt").ok);
  ASSERT_TRUE(edit("shared.txt", second).ok);
  ASSERT_TRUE(wait_opened(2));
  const std::string a = copy_of("shared.txt", id);
  const std::string b = copy_of("shared.txt", second);
  EXPECT_NE(fs::path(a).parent_path(), fs::path(b).parent_path());
  EXPECT_EQ(opened(), (std::vector<std::string>{"file://" + a, "file://" + b}));
  EXPECT_EQ(read_file(a), "s");
  EXPECT_EQ(read_file(b), "s");
  EXPECT_EQ(edited_files_count(), 2u);
}

TEST_F(EditRemote, FailuresOpenNothingAndLeaveNoCopy) {
  fx.make_dir("sub");
  struct Case {
    std::string rel;
    std::uint32_t session;
    std::string error_start;
  } cases[] = {
      {"missing.txt", 0, "protocol error: [SFTP(2)]"},
      {"sub/..", 0, ""},  // a folder: the name would be "..", which is made "file"
      {"missing.txt", 99, "not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto r = edit(c.rel, c.session);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string());
    EXPECT_EQ(r.value.get<std::string>().rfind(c.error_start, 0), 0u) << r.value;
  }
  // Only the (empty) edit folders of the sessions that exist are left.
  std::vector<std::string> expected = {temp_folder() + "/" + edit_folder_name(id, fx.path("missing.txt")),
                                       temp_folder() + "/" + edit_folder_name(id, fx.path("sub/.."))};
  auto entries = temp_entries();
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(edited_files_count(), 0u);
  EXPECT_FALSE(fs::exists(fs::path(temp_folder()).parent_path() / "file"));
}

}  // namespace
}  // namespace wendrel::app
