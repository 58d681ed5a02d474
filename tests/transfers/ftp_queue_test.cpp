// The same queue over FTP against the rig's vsftpd: a folder job up and
// back down, a file job each way and a resumed download, all byte-identical.

#include <unistd.h>

#include <filesystem>

#include "app/peer_forms.h"
#include "ops/file_transfer.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"
#include "transfers/queue_rig.h"
#include "transport/local_file.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using xfer_test::pattern_bytes;
using xfer_test::sha256_hex;

class FtpQueue : public ::testing::Test, protected xfer_test::QueueRig {
 protected:
  void TearDown() override { close_all(); }
  test::FtpServer server{test::FtpServerKind::Vsftpd};
  test::UserDir remote;
  test::TempDir local{"wendrel-xfer-ftp"};
};

TEST_F(FtpQueue, FolderAndFileJobsRunOverFtpAndAResumedDownloadContinues) {
  auto r = call("connect_session", {{"form", test_harness::ftp_password_form("ftp", server.port(), remote.str())}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  const std::uint32_t s = r.value["session_id"];
  call("set_max_parallel", {{"n", 2}});

  for (int i = 0; i < 6; ++i)
    test::write_file(local / ("tree/d" + std::to_string(i % 2) + "/f" + std::to_string(i)),
                     pattern_bytes(70'000 + i, i));
  const auto up = enqueue(s, true, true, "tree", (local / "tree").string(), remote.str() + "/tree");
  ASSERT_EQ(wait_outcome(s, up).value("event", ""), "done") << events_of(s, up).back().dump();
  const auto down = enqueue(s, false, true, "tree", (local / "back").string(), remote.str() + "/tree");
  ASSERT_EQ(wait_outcome(s, down).value("event", ""), "done");
  for (int i = 0; i < 6; ++i) {
    const std::string rel = "d" + std::to_string(i % 2) + "/f" + std::to_string(i);
    EXPECT_EQ(sha256_hex(test::read_file(local / "back" / rel)), sha256_hex(pattern_bytes(70'000 + i, i))) << rel;
  }

  const std::string body = pattern_bytes(3 << 20, 9);
  test::write_file(local / "big.bin", body);
  const auto put = enqueue(s, true, false, "big.bin", (local / "big.bin").string(), remote.str() + "/big.bin");
  ASSERT_EQ(wait_outcome(s, put).value("event", ""), "done");
  EXPECT_EQ(sha256_hex(test::read_file(remote.path() / "big.bin")), sha256_hex(body));
  // What a failed attempt kept beside the target, handed back with its claim.
  test::write_file(LocalDownload::partial_name((local / "part.bin").string()), body.substr(0, 1'000'000));
  const auto resumed =
      enqueue(s, false, false, "big.bin", (local / "part.bin").string(), remote.str() + "/big.bin", nullptr, true,
              claim_for_partial((local / "part.bin").string(), xfer_test::served_file(remote.path() / "big.bin")));
  ASSERT_EQ(wait_outcome(s, resumed).value("event", ""), "done");
  EXPECT_GT(events_of(s, resumed)[1]["done"].get<std::uint64_t>(), 1'000'000u);
  EXPECT_EQ(sha256_hex(test::read_file(local / "part.bin")), sha256_hex(body));
}

}  // namespace
}  // namespace wendrel::app
