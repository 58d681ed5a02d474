// A move through the queue against the real sshd: the worker copies, then
// deletes from the source only the files that arrived whole and the folders
// left empty. Files the masks exclude, files the overwrite mode skipped and
// anything of a failed copy stay, and the "done" event says what stayed.
// Both directions, with one worker (a plain walk) and with several (the
// folder spread over helpers).

#include <filesystem>

#include "prefs/prefs.h"
#include "transfers/sftp_rig.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;

class SftpMove : public xfer_test::SftpQueue, public ::testing::WithParamInterface<std::tuple<bool, int>> {
 protected:
  void TearDown() override {
    apply_prefs(Prefs{});
    SftpQueue::TearDown();
  }
  bool upload() const { return std::get<0>(GetParam()); }
  int parallel() const { return std::get<1>(GetParam()); }

  // The moved folder's root on the source and the destination side.
  fs::path source_root() const { return upload() ? local.path() / "project" : fx.dir.path() / "project"; }
  fs::path dest_root() const { return upload() ? fx.dir.path() / "dest" : local.path() / "dest"; }
  void put_source(const std::string& rel, const std::string& bytes) const {
    if (upload()) put_local("project/" + rel, bytes);
    else fx.put("project/" + rel, bytes);
  }
  void make_source_dir(const std::string& rel) const {
    if (upload()) fs::create_directories(local.path() / "project" / rel);
    else fx.make_dir("project/" + rel);
  }
  std::uint64_t move(std::uint32_t s, json overwrite = nullptr) {
    json args = {{"sessionId", s},
                 {"upload", upload()},
                 {"isDir", true},
                 {"name", "project"},
                 {"local", upload() ? local_path("project") : local_path("dest")},
                 {"remote", upload() ? fx.path("dest") : fx.path("project")},
                 {"move", true}};
    if (!overwrite.is_null()) args["overwrite"] = overwrite;
    auto r = call("enqueue", args);
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.ok ? r.value.get<std::uint64_t>() : 0;
  }
};

TEST_P(SftpMove, LeavesEveryExcludedFileAndSaysWhatStayed) {
  call("set_max_parallel", {{"n", parallel()}});
  const std::uint32_t s = open();
  Prefs prefs;
  prefs.exclude_masks = "*.bak; .git/";
  apply_prefs(prefs);
  put_source("main.c", "int main;");
  put_source("notes.bak", "notes");
  put_source(".git/HEAD", "ref: main");
  put_source("sub/a.c", "a");
  put_source("sub/b.bak", "b");
  put_source("deep/x/y.c", "y");
  put_source("deep/z/w.c", "w");
  make_source_dir("empty");

  const json done = wait_outcome(s, move(s));
  ASSERT_EQ(done.value("event", ""), "done") << done.dump();

  // What was copied is at the destination, what was excluded is not.
  for (const char* rel : {"main.c", "sub/a.c", "deep/x/y.c", "deep/z/w.c"})
    EXPECT_TRUE(fs::is_regular_file(dest_root() / rel)) << rel;
  EXPECT_TRUE(fs::is_directory(dest_root() / "empty"));
  for (const char* rel : {"notes.bak", ".git", "sub/b.bak"}) EXPECT_FALSE(fs::exists(dest_root() / rel)) << rel;

  // Every excluded file is still in the source, with its contents.
  EXPECT_EQ(test::read_file(source_root() / "notes.bak"), "notes");
  EXPECT_EQ(test::read_file(source_root() / ".git/HEAD"), "ref: main");
  EXPECT_EQ(test::read_file(source_root() / "sub/b.bak"), "b");
  // What arrived left the source, and so did the folders it left empty.
  for (const char* rel : {"main.c", "sub/a.c", "deep", "empty"}) EXPECT_FALSE(fs::exists(source_root() / rel)) << rel;

  EXPECT_EQ(done.value("kept", 0), 3) << done.dump();
  std::vector<std::string> names = done.value("kept_names", std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".git", "notes.bak", "sub/b.bak"}));
}

TEST_P(SftpMove, AWholeMoveLeavesNoSourceAndSkippedFilesStay) {
  call("set_max_parallel", {{"n", parallel()}});
  const std::uint32_t s = open();
  put_source("a.txt", "a");
  put_source("d1/b.txt", "b");
  put_source("d2/c.txt", "c");
  json done = wait_outcome(s, move(s));
  ASSERT_EQ(done.value("event", ""), "done") << done.dump();
  EXPECT_EQ(done.value("kept", -1), 0);
  EXPECT_FALSE(fs::exists(source_root()));
  EXPECT_EQ(test::read_file(dest_root() / "d2/c.txt"), "c");

  // Skip existing: the file the destination has already is not copied, so
  // its source stays; the rest moves.
  put_source("a.txt", "new a");
  put_source("d1/b.txt", "new b");
  put_source("d2/c.txt", "new c");
  done = wait_outcome(s, move(s, 1));
  ASSERT_EQ(done.value("event", ""), "done") << done.dump();
  EXPECT_EQ(done.value("kept", 0), 3);
  for (const char* rel : {"a.txt", "d1/b.txt", "d2/c.txt"}) {
    EXPECT_EQ(test::read_file(source_root() / rel).rfind("new ", 0), 0u) << rel;
    EXPECT_EQ(test::read_file(dest_root() / rel).rfind("new ", 0), std::string::npos) << rel;
  }
}

TEST_P(SftpMove, AFailedCopyDeletesNothing) {
  call("set_max_parallel", {{"n", parallel()}});
  const std::uint32_t s = open();
  put_source("a.txt", "a");
  put_source("d1/b.txt", "b");
  put_source("d2/c.txt", "c");
  // The destination has a plain file where the folder d2 must go.
  if (upload()) fx.put("dest/d2", "in the way");
  else test::write_file(local.path() / "dest/d2", "in the way");
  const json outcome = wait_outcome(s, move(s));
  EXPECT_EQ(outcome.value("event", ""), "failed") << outcome.dump();
  for (const char* rel : {"a.txt", "d1/b.txt", "d2/c.txt"})
    EXPECT_TRUE(fs::is_regular_file(source_root() / rel)) << rel;
}

INSTANTIATE_TEST_SUITE_P(Directions, SftpMove, ::testing::Combine(::testing::Bool(), ::testing::Values(1, 3)),
                         [](const auto& test_case) {
                           return std::string(std::get<0>(test_case.param) ? "Upload" : "Download") +
                                  (std::get<1>(test_case.param) == 1 ? "OneWorker" : "Spread");
                         });

using SftpFileMove = xfer_test::SftpQueue;

// A single file: moved when it arrived, kept when the copy failed.
TEST_F(SftpFileMove, AMovedFileLeavesItsSourceOnlyWhenItArrived) {
  const std::uint32_t s = open();
  for (bool up : {true, false}) {
    SCOPED_TRACE(up ? "upload" : "download");
    const std::string tag = up ? "up" : "down";
    if (up) put_local(tag + ".txt", "payload");
    else fx.put(tag + ".txt", "payload");
    const std::string src = up ? local_path(tag + ".txt") : fx.path(tag + ".txt");
    json args = {{"sessionId", s},
                 {"upload", up},
                 {"isDir", false},
                 {"name", tag},
                 {"local", up ? src : local_path(tag + "-got.txt")},
                 {"remote", up ? fx.path(tag + "-got.txt") : src},
                 {"move", true}};
    auto r = call("enqueue", args);
    ASSERT_TRUE(r.ok) << r.value.dump();
    json done = wait_outcome(s, r.value.get<std::uint64_t>());
    ASSERT_EQ(done.value("event", ""), "done") << done.dump();
    EXPECT_EQ(done.value("kept", -1), 0);
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(test::read_file(up ? fx.dir.path() / (tag + "-got.txt") : local.path() / (tag + "-got.txt")), "payload");

    // Onto a folder of the same name the copy fails and the source stays.
    if (up) put_local(tag + ".txt", "payload");
    else fx.put(tag + ".txt", "payload");
    if (up) fx.make_dir(tag + "-dir");
    else fs::create_directories(local.path() / (tag + "-dir"));
    args["local"] = up ? src : local_path(tag + "-dir");
    args["remote"] = up ? fx.path(tag + "-dir") : src;
    r = call("enqueue", args);
    ASSERT_TRUE(r.ok);
    done = wait_outcome(s, r.value.get<std::uint64_t>());
    EXPECT_EQ(done.value("event", ""), "failed") << done.dump();
    EXPECT_EQ(test::read_file(src), "payload");
  }
}

}  // namespace
}  // namespace wendrel::app
