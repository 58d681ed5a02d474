// A folder job in which some files fail on their own, through the queue
// against the real sshd: every other file is copied, and the job ends
// failed naming each file that failed. Down, a remote file the account may
// not read; up, a remote target that is a folder. At the top and one level
// down, with one worker (a plain walk) and with several (the folder spread
// over helpers), each way. A move whose copy failed deletes nothing.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "transfers/sftp_rig.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;

class FolderFailures : public xfer_test::SftpQueue, public ::testing::WithParamInterface<std::tuple<bool, int>> {
 protected:
  bool upload() const { return std::get<0>(GetParam()); }
  int parallel() const { return std::get<1>(GetParam()); }

  fs::path source_root() const { return upload() ? local.path() / "tree" : fx.dir.path() / "tree"; }
  fs::path dest_root() const { return upload() ? fx.dir.path() / "dest" : local.path() / "dest"; }
  void put_source(const std::string& rel, const std::string& bytes) const {
    if (upload()) put_local("tree/" + rel, bytes);
    else fx.put("tree/" + rel, bytes);
  }
  // Source files whose copies fail: down, ones the server's account may not
  // read; up, ones whose remote targets are folders. Laid out after the rest
  // (laying out a file gives its whole top folder to the account).
  void put_failing(const std::vector<std::string>& rels) const {
    for (const std::string& rel : rels) {
      put_source(rel, "cannot be copied");
      if (upload()) fx.make_dir("dest/" + rel);
    }
    if (upload()) return;
    for (const std::string& rel : rels) {
      const fs::path p = fx.dir.path() / "tree" / rel;
      ASSERT_EQ(::chown(p.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
    }
  }
  std::uint64_t enqueue_tree(std::uint32_t s, bool move) {
    json args = {{"sessionId", s},
                 {"upload", upload()},
                 {"isDir", true},
                 {"name", "tree"},
                 {"local", upload() ? local_path("tree") : local_path("dest")},
                 {"remote", upload() ? fx.path("dest") : fx.path("tree")},
                 {"move", move}};
    auto r = call("enqueue", args);
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.ok ? r.value.get<std::uint64_t>() : 0;
  }
};

TEST_P(FolderFailures, TheRestIsCopiedAndTheJobFailsNamingEachFileThatFailed) {
  call("set_max_parallel", {{"n", parallel()}});
  const std::uint32_t s = open();
  const std::vector<std::string> good = {"a.txt", "b.txt", "d1/c.txt", "d1/d.txt", "d2/e.txt"};
  for (const std::string& rel : good) put_source(rel, "content of " + rel);
  put_failing({"top-fails.txt", "d1/deep-fails.txt"});

  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    const json outcome = wait_outcome(s, enqueue_tree(s, move));
    ASSERT_EQ(outcome.value("event", ""), "failed") << outcome.dump();
    const std::string message = outcome.value("message", "");
    EXPECT_NE(message.find("2 entries failed"), std::string::npos) << message;
    for (const char* rel : {"top-fails.txt", "d1/deep-fails.txt"})
      EXPECT_NE(message.find((source_root() / rel).string() + "\u201d \u2014 "), std::string::npos) << message;
    for (const std::string& rel : good) {
      EXPECT_EQ(test::read_file(dest_root() / rel), "content of " + rel) << rel;
      // A move whose copy failed leaves its source whole.
      EXPECT_EQ(test::read_file(source_root() / rel), "content of " + rel) << rel;
    }
    if (!upload()) fs::remove_all(dest_root());
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, FolderFailures, ::testing::Combine(::testing::Bool(), ::testing::Values(1, 3)),
                         [](const auto& test_case) {
                           return std::string(std::get<0>(test_case.param) ? "Upload" : "Download") +
                                  (std::get<1>(test_case.param) == 1 ? "OneWorker" : "Spread");
                         });

}  // namespace
}  // namespace wendrel::app
