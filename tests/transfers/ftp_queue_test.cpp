// The same queue over FTP against the rig's vsftpd: a folder job up and
// back down, a file job each way and a resumed download, all byte-identical;
// a folder job whose files fail on their own copies the rest.

#include <sys/stat.h>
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

// Runs queue jobs over a real FTP session and checks the results directly on the disks at both
// ends. Each test connects, takes the session id from the answer, and enqueues jobs whose ids
// serve to wait for their outcome and read their events. Jobs are awaited one after another
// because later ones use what earlier ones left behind.
class FtpQueue : public ::testing::Test, protected xfer_test::QueueRig {
 protected:
  // Runs before the members are destroyed, so the sessions close while the server and both folders
  // still exist.
  void TearDown() override { close_all(); }
  test::FtpServer server{test::FtpServerKind::Vsftpd};
  test::UserDir remote;
  test::TempDir local{"wendrel-xfer-ftp"};
};

TEST_F(FtpQueue, FolderAndFileJobsRunOverFtpAndAResumedDownloadContinues) {
  auto r = call("connect_session", {{"form", test_harness::ftp_password_form("ftp", server.port(), remote.str())}});
  // Must hold before the next line, which reads a session id that only a connected answer is sure
  // to carry.
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  const std::uint32_t s = r.value["session_id"];
  call("set_max_parallel", {{"n", 2}});

  // Six files shared between d0 and d1, from 70,000 to 70,005 bytes long, so two files exchanged
  // by mistake would show in their hashes.
  for (int i = 0; i < 6; ++i)
    test::write_file(local / ("tree/d" + std::to_string(i % 2) + "/f" + std::to_string(i)),
                     pattern_bytes(70'000 + i, i));
  const auto up = enqueue(s, true, true, "tree", (local / "tree").string(), remote.str() + "/tree");
  ASSERT_EQ(wait_outcome(s, up).value("event", ""), "done") << events_of(s, up).back().dump();
  // Fetched into "back" and not over "tree", so the files compared below are ones this download
  // wrote.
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
  // The job's second event already counts more than the bytes that were kept, so progress includes
  // the partial file.
  EXPECT_GT(events_of(s, resumed)[1]["done"].get<std::uint64_t>(), 1'000'000u);
  // The hash covers the kept part and the fetched part, so a join at the wrong offset would show.
  EXPECT_EQ(sha256_hex(test::read_file(local / "part.bin")), sha256_hex(body));
}

// Down, a file the account may not read; up, a folder where a file must go:
// each way the other files arrive and the job fails naming the one.
TEST_F(FtpQueue, AFolderJobCopiesEveryFileButTheOneThatFailsAndNamesIt) {
  auto r = call("connect_session", {{"form", test_harness::ftp_password_form("ftp", server.port(), remote.str())}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  const std::uint32_t s = r.value["session_id"];
  for (const char* rel : {"src/a.txt", "src/sub/b.txt", "src/sub/locked.txt", "src/z.txt"}) {
    // Each file holds its own path as its content, so "down/a.txt" must read "src/a.txt" and shows
    // where it came from.
    test::write_file(remote.path() / rel, rel);
    ::chown((remote.path() / rel).c_str(), test::test_user().uid, test::test_user().gid);
  }
  // The folders go to the account as well. After this loop locked.txt is handed to root with mode
  // 0600, which undoes the ownership given above and must therefore come later.
  for (const char* rel : {"src", "src/sub"})
    ::chown((remote.path() / rel).c_str(), test::test_user().uid, test::test_user().gid);
  ::chown((remote.path() / "src/sub/locked.txt").c_str(), 0, 0);
  ::chmod((remote.path() / "src/sub/locked.txt").c_str(), 0600);
  const auto down = enqueue(s, false, true, "src", (local / "down").string(), remote.str() + "/src");
  json outcome = wait_outcome(s, down);
  ASSERT_EQ(outcome.value("event", ""), "failed") << outcome.dump();
  // The closing quote and dash right after the path show that the name ends there and a reason
  // follows.
  EXPECT_NE(outcome.value("message", "").find(remote.str() + "/src/sub/locked.txt\u201d \u2014 "), std::string::npos)
      << outcome.dump();
  for (const char* rel : {"a.txt", "sub/b.txt", "z.txt"})
    EXPECT_EQ(test::read_file(local / "down" / rel), std::string("src/") + rel) << rel;

  // Creates a folder named b.txt, exactly where the upload has to write a file.
  fs::create_directories(remote.path() / "up/sub/b.txt");
  for (const char* rel : {"up", "up/sub", "up/sub/b.txt"})
    ::chown((remote.path() / rel).c_str(), test::test_user().uid, test::test_user().gid);
  // Sends back what the first job fetched, so this part depends on the download having delivered
  // the other files.
  const auto up = enqueue(s, true, true, "down", (local / "down").string(), remote.str() + "/up");
  outcome = wait_outcome(s, up);
  ASSERT_EQ(outcome.value("event", ""), "failed") << outcome.dump();
  // A failed file is named by its source path: the remote one on the way down, the local one here.
  EXPECT_NE(outcome.value("message", "").find((local / "down/sub/b.txt").string() + "\u201d \u2014 "),
            std::string::npos)
      << outcome.dump();
  // The contents still begin with "src/", as they were written at the start and have now travelled
  // both ways.
  for (const char* rel : {"a.txt", "z.txt"})
    EXPECT_EQ(test::read_file(remote.path() / "up" / rel), std::string("src/") + rel) << rel;
}

}  // namespace
}  // namespace wendrel::app
