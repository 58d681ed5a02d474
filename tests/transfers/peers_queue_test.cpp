// The queue over the two remaining ways of reaching a server: FTPS against
// the rig's vsftpd (TLS with the certificate checked against the tests' own
// authority) and SFTP through a jump host (a second sshd), where every worker
// opens its own tunnel. Folder and file jobs both ways, byte-identical.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/peer_forms.h"
#include "support/ftp_servers.h"
#include "transfers/sftp_rig.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using xfer_test::pattern_bytes;
using xfer_test::sha256_hex;

class PeersQueue : public ::testing::Test, protected xfer_test::QueueRig {
 protected:
  void TearDown() override { close_all(); }

  // A folder of two sub-folders up, the same back down elsewhere, and one
  // large file each way, all compared by SHA-256.
  void round_trip(std::uint32_t s, const fs::path& local, const fs::path& remote_disk, const std::string& remote) {
    for (int i = 0; i < 6; ++i)
      test::write_file(local / ("tree/d" + std::to_string(i % 2) + "/f" + std::to_string(i)),
                       pattern_bytes(90'000 + i, i));
    const auto up = enqueue(s, true, true, "tree", (local / "tree").string(), remote + "/tree");
    const auto body = pattern_bytes(2 << 20, 5);
    test::write_file(local / "big.bin", body);
    const auto put = enqueue(s, true, false, "big.bin", (local / "big.bin").string(), remote + "/big.bin");
    ASSERT_EQ(wait_outcome(s, up).value("event", ""), "done") << events_of(s, up).back().dump();
    ASSERT_EQ(wait_outcome(s, put).value("event", ""), "done") << events_of(s, put).back().dump();
    EXPECT_EQ(sha256_hex(test::read_file(remote_disk / "big.bin")), sha256_hex(body));

    const auto down = enqueue(s, false, true, "tree", (local / "back").string(), remote + "/tree");
    const auto get = enqueue(s, false, false, "big.bin", (local / "got.bin").string(), remote + "/big.bin");
    ASSERT_EQ(wait_outcome(s, down).value("event", ""), "done") << events_of(s, down).back().dump();
    ASSERT_EQ(wait_outcome(s, get).value("event", ""), "done") << events_of(s, get).back().dump();
    for (int i = 0; i < 6; ++i) {
      const std::string rel = "d" + std::to_string(i % 2) + "/f" + std::to_string(i);
      EXPECT_EQ(sha256_hex(test::read_file(remote_disk / "tree" / rel)), sha256_hex(pattern_bytes(90'000 + i, i)))
          << rel;
      EXPECT_EQ(sha256_hex(test::read_file(local / "back" / rel)), sha256_hex(pattern_bytes(90'000 + i, i))) << rel;
    }
    EXPECT_EQ(sha256_hex(test::read_file(local / "got.bin")), sha256_hex(body));
  }
};

TEST_F(PeersQueue, JobsRunOverFtpsWithTheServerCertificateChecked) {
  test::FtpServer server{test::FtpServerKind::Vsftpd};
  test::UserDir remote;
  test::TempDir local{"wendrel-xfer-ftps"};
  // The workers check the server against the system trust store; here that
  // store is the tests' private authority.
  ::setenv("SSL_CERT_FILE", test::test_ca().ca_cert.c_str(), 1);
  json form = test_harness::ftp_password_form("ftps", server.port(), remote.str());
  auto r = call("connect_session", {{"form", form}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  const std::uint32_t s = r.value["session_id"];
  call("set_max_parallel", {{"n", 2}});
  round_trip(s, local.path(), remote.path(), remote.str());
  ::unsetenv("SSL_CERT_FILE");
}

TEST_F(PeersQueue, EveryWorkerReachesTheTargetThroughItsOwnJumpHostTunnel) {
  test::SftpFixture fx;
  test::Sshd jump{test::SftpFixture::quick_options()};
  jump.authorize_keys({fx.key});
  test::TempDir local{"wendrel-xfer-jump"};
  json form = {{"protocol", "sftp"},
               {"host", "127.0.0.1"},
               {"port", fx.sshd.port()},
               {"username", test::test_user().name},
               {"password", ""},
               {"auth_mode", "key"},
               {"key_path", fx.key.string()},
               {"path", fx.dir.str()},
               {"use_jump", true},
               {"jump_host", "127.0.0.1"},
               {"jump_port", jump.port()},
               {"jump_user", test::test_user().name},
               {"jump_password", ""},
               {"jump_auth_mode", "key"},
               {"jump_key_path", fx.key.string()}};
  auto r = call("connect_session", {{"form", form},
                                    {"trustFingerprint", fx.sshd.fingerprint("ed25519")},
                                    {"trustJumpFingerprint", jump.fingerprint("ed25519")}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  const std::uint32_t s = r.value["session_id"];
  call("set_max_parallel", {{"n", 2}});
  round_trip(s, local.path(), fx.dir.path(), fx.dir.str());

  // The browsing connection and at least one worker logged in at the jump
  // host; the target saw each of those logins arrive through it.
  const auto count = [](const std::string& log, const std::string& what) {
    int n = 0;
    for (auto p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  };
  const int at_jump = count(jump.log(), "Accepted publickey");
  EXPECT_GE(at_jump, 2) << jump.log();
  EXPECT_EQ(count(fx.sshd.log(), "Accepted publickey"), at_jump) << fx.sshd.log();
}

}  // namespace
}  // namespace wendrel::app
