// Connecting through a jump host, against real sshd instances: a target that
// only the jump host can reach (both live in a network namespace of the
// test's own, the target on that namespace's loopback), large transfers
// both ways, the tunnel's thread and sockets, and how each failure of the
// jump host reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "connect/connect.h"
#include "connect/isolated_jump_rig.h"
#include "connect/jump_rigs.h"
#include "connect/peer_helpers.h"
#include "connect/reconnecting_transport.h"
#include "net/tcp_connect.h"
#include "support/sshd.h"
#include "support/tcp_proxy.h"

namespace wendrel {
namespace {

using namespace test;

TEST(JumpConnect, ListsAndMoves100MiBBothWaysToATargetOnlyTheJumpHostReaches) {
  IsolatedJumpRig rig;
  // The target is out of the test's own reach: only the tunnel gets there.
  auto direct = tcp_connect("127.0.0.1", rig.target->port());
  ASSERT_FALSE(direct.ok());

  UserDir remote;
  TempDir local;
  write_file(remote.path() / "hello.txt", "hi");
  const std::size_t threads_before = thread_count();
  const auto listeners_before = listening_sockets();

  auto connected = connect_with_reconnect(rig.config());
  ASSERT_TRUE(connected.ok()) << format_core_error(connected.error()) << rig.jump->log();
  std::unique_ptr<Transport> t = std::move(connected).value();
  EXPECT_EQ(thread_count(), threads_before + 1);
  EXPECT_EQ(listening_sockets(), listeners_before);

  auto listed = t->list(remote.str());
  ASSERT_TRUE(listed.ok()) << format_core_error(listed.error());
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0].name, "hello.txt");

  constexpr std::uint64_t kSize = 100ull << 20;
  write_random_file(local / "up.bin", kSize, 7);
  auto up = t->upload_no_progress((local / "up.bin").string(), remote.str() + "/up.bin");
  ASSERT_TRUE(up.ok()) << format_core_error(up.error());
  EXPECT_EQ(up.value(), kSize);
  const std::string sum = sha256_of_file(local / "up.bin");
  EXPECT_EQ(sha256_of_file(remote.path() / "up.bin"), sum);

  auto down = t->download_no_progress(remote.str() + "/up.bin", (local / "down.bin").string());
  ASSERT_TRUE(down.ok()) << format_core_error(down.error());
  EXPECT_EQ(down.value(), kSize);
  EXPECT_EQ(sha256_of_file(local / "down.bin"), sum);

  // Dropping the transport stops the tunnel and waits for its thread.
  t.reset();
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(JumpConnect, AJumpHostThatRefusesForwardingGivesTheTargetsHandshakeFailure) {
  SshdOptions no_forwarding;
  no_forwarding.tcp_forwarding = false;
  LoopbackJumpRig rig(no_forwarding);
  const std::size_t threads_before = thread_count();
  auto r = connect(rig.config(rig.target.port(), rig.jump.port()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Connection);
  // The target's handshake failed: the library's "[Session(n)] ..." text, no jump host wording.
  EXPECT_EQ(r.error().payload().rfind("[Session(", 0), 0u) << r.error().payload();
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(JumpConnect, AChangedJumpHostKeyFailsBeforeTheTargetIsContacted) {
  LoopbackJumpRig rig;
  TcpProxy target_door("127.0.0.1", rig.target.port());
  const ConnectConfig config = rig.config(target_door.port(), rig.jump.port());
  {
    // First contact: both keys are stored without a question.
    auto first = connect(config);
    ASSERT_TRUE(first.ok()) << format_core_error(first.error());
  }
  ASSERT_EQ(target_door.connections_accepted(), 1);
  rig.jump.restart(true);

  auto r = connect(config);
  ASSERT_FALSE(r.ok());
  // Not the target's own mismatch: that would make the front-end offer to
  // forget the target's keys.
  EXPECT_EQ(r.error().kind(), ErrorKind::Connection);
  const std::string& text = r.error().payload();
  const std::string head = "jump host [127.0.0.1]:" + std::to_string(rig.jump.port()) + ": HOST KEY MISMATCH";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  bool names_new_key = false;
  for (const char* type : {"ed25519", "rsa", "ecdsa"})
    names_new_key = names_new_key || text.find("(" + rig.jump.fingerprint(type) + ")") != std::string::npos;
  EXPECT_TRUE(names_new_key) << text;
  EXPECT_EQ(target_door.connections_accepted(), 1);
}

TEST(JumpConnect, EachJumpHostFailureSaysItWasTheJumpHost) {
  LoopbackJumpRig rig;
  const std::uint16_t closed_port = free_port();
  struct Case {
    const char* name;
    std::uint16_t jump_port;
    Credential jump_credential;
    ErrorKind kind;
    std::string text;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {"nothing listening", closed_port, key_credential(rig.key), ErrorKind::Connection,
       "jump host: 127.0.0.1:" + std::to_string(closed_port) +
           " refused the connection \u2014 nothing is listening on port " + std::to_string(closed_port)},
      {"no credential", rig.jump.port(), credential::None{}, ErrorKind::Auth, "SFTP requires credentials"},
      {"wrong password", rig.jump.port(), credential::Password{"not-the-password"}, ErrorKind::Auth,
       "wrong user name or password*"},
  };
  const std::size_t threads_before = thread_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectConfig config = rig.config(rig.target.port(), c.jump_port);
    config.jump->credential = c.jump_credential;
    auto r = connect(config);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind);
    if (c.text.back() == '*')
      EXPECT_EQ(r.error().payload().rfind(c.text.substr(0, c.text.size() - 1), 0), 0u) << r.error().payload();
    else EXPECT_EQ(r.error().payload(), c.text);
  }
  EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
}  // namespace wendrel
