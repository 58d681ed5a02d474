// The same queue over S3 against the rig's radosgw: a folder job up and back
// down, file jobs each way, and a retry asking to resume, which S3 cannot
// do: it runs afresh and replaces the file whole.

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
  test::TempDir local{"wendrel-xfer-s3"};
};

TEST_F(S3Queue, FolderAndFileJobsRunOverS3) {
  auto& server = test::shared_s3_server();
  server.make_bucket("wen-queue");
  auto r = call("connect_session", {{"form",
                                     {{"protocol", "s3"},
                                      {"host", "127.0.0.1"},
                                      {"port", server.port()},
                                      {"username", server.access_key()},
                                      {"password", server.secret_key()},
                                      {"bucket", "wen-queue"},
                                      {"region", ""},
                                      {"path", "/"}}}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  const std::uint32_t s = r.value["session_id"];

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

}  // namespace
}  // namespace wendrel::app
