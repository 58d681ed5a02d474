// The same queue over S3 against the rig's radosgw: a folder job up and back
// down, file jobs each way, a retry asking to resume, which S3 cannot do (it
// runs afresh and replaces the file whole), and a flat folder spread over
// the workers under each overwrite mode.

#include <filesystem>

#include "support/s3_server.h"
#include "transfers/queue_rig.h"

namespace wendrel::app {
namespace {

using nlohmann::json;
using xfer_test::pattern_bytes;
using xfer_test::sha256_hex;

class S3Queue : public ::testing::Test, protected xfer_test::QueueRig {
 protected:
  void TearDown() override { close_all(); }
  // A session on a fresh bucket of the shared gateway.
  std::uint32_t open(const std::string& bucket) {
    auto& server = test::shared_s3_server();
    server.make_bucket(bucket);
    auto r = call("connect_session", {{"form",
                                       {{"protocol", "s3"},
                                        {"host", "127.0.0.1"},
                                        {"port", server.port()},
                                        {"username", server.access_key()},
                                        {"password", server.secret_key()},
                                        {"bucket", bucket},
                                        {"region", ""},
                                        {"path", "/"}}}});
    EXPECT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
    return r.value.value("session_id", 0u);
  }
  test::TempDir local{"wendrel-xfer-s3"};
};

TEST_F(S3Queue, FolderAndFileJobsRunOverS3) {
  const std::uint32_t s = open("wen-queue");

  for (int i = 0; i < 6; ++i)
    test::write_file(local / ("tree/d" + std::to_string(i % 2) + "/f" + std::to_string(i)),
                     pattern_bytes(50'000 + i, i));
  const auto up = enqueue(s, true, true, "tree", (local / "tree").string(), "/tree");
  ASSERT_EQ(wait_outcome(s, up).value("event", ""), "done") << events_of(s, up).back().dump();
  const auto down = enqueue(s, false, true, "tree", (local / "back").string(), "/tree");
  ASSERT_EQ(wait_outcome(s, down).value("event", ""), "done") << events_of(s, down).back().dump();
  for (int i = 0; i < 6; ++i) {
    const std::string rel = "d" + std::to_string(i % 2) + "/f" + std::to_string(i);
    EXPECT_EQ(sha256_hex(test::read_file(local / "back" / rel)), sha256_hex(pattern_bytes(50'000 + i, i))) << rel;
  }

  const std::string body = pattern_bytes(9 << 20, 5);  // more than one 8 MiB part
  test::write_file(local / "big.bin", body);
  const auto put = enqueue(s, true, false, "big.bin", (local / "big.bin").string(), "/big.bin");
  ASSERT_EQ(wait_outcome(s, put).value("event", ""), "done") << events_of(s, put).back().dump();
  const auto get = enqueue(s, false, false, "big.bin", (local / "copy.bin").string(), "/big.bin");
  ASSERT_EQ(wait_outcome(s, get).value("event", ""), "done");
  EXPECT_EQ(sha256_hex(test::read_file(local / "copy.bin")), sha256_hex(body));

  test::write_file(local / "copy.bin", "an old file");
  const auto resumed =
      enqueue(s, false, false, "big.bin", (local / "copy.bin").string(), "/big.bin", nullptr, true, "d 1 2 3");
  EXPECT_EQ(wait_outcome(s, resumed).value("event", ""), "done") << events_of(s, resumed).back().dump();
  EXPECT_EQ(sha256_hex(test::read_file(local / "copy.bin")), sha256_hex(body));
}

// A folder without sub-folders is spread file by file over the workers; each
// file keeps the job's overwrite mode. Only newer: the file already there
// has the same size and a later time, so it stays.
TEST_F(S3Queue, AFlatFolderKeepsItsOverwriteModeAcrossTheWorkers) {
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open("wen-flat");
  for (int f = 0; f < 12; ++f) test::write_file(local / ("flat/f" + std::to_string(f)), pattern_bytes(3000 + f, f));
  const auto seed = enqueue(s, true, true, "flat", (local / "flat").string(), "/flat");
  ASSERT_EQ(wait_outcome(s, seed).value("event", ""), "done") << events_of(s, seed).back().dump();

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
  const std::string mine = pattern_bytes(3003, 99);  // f3's size, other bytes
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dest = "dest" + std::to_string(round++);
    std::uint64_t job = 0;
    if (c.upload) {
      test::write_file(local / "mine", mine);
      const auto put = enqueue(s, true, false, "f3", (local / "mine").string(), "/" + dest + "/f3");
      ASSERT_EQ(wait_outcome(s, put).value("event", ""), "done");
      job = enqueue(s, true, true, "flat", (local / "flat").string(), "/" + dest, c.overwrite);
    } else {
      test::write_file(local / dest / "f3", mine);
      job = enqueue(s, false, true, "flat", (local / dest).string(), "/flat", c.overwrite);
    }
    const json outcome = wait_outcome(s, job);
    ASSERT_EQ(outcome.value("event", ""), "done") << outcome.dump();
    if (c.overwrite != 0) {
      EXPECT_EQ(outcome.value("skipped", false), true) << outcome.dump();
    }
    if (c.upload) {
      const auto back = enqueue(s, false, true, "dest", (local / ("back-" + dest)).string(), "/" + dest);
      ASSERT_EQ(wait_outcome(s, back).value("event", ""), "done");
    }
    const std::filesystem::path seen = c.upload ? local / ("back-" + dest) : local / dest;
    EXPECT_EQ(test::read_file(seen / "f3"), c.kept ? mine : pattern_bytes(3003, 3));
    for (int f = 0; f < 12; ++f)
      if (f != 3) {
        EXPECT_EQ(test::read_file(seen / ("f" + std::to_string(f))), pattern_bytes(3000 + f, f)) << f;
      }
  }
}

}  // namespace
}  // namespace wendrel::app
