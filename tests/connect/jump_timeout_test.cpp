// A jump host that accepts the TCP connection but never sends its SSH
// banner: the 30 s handshake limit applies, and the text says it was the
// jump host. Waits out the real limit.
#include <gtest/gtest.h>

#include "connect/connect.h"
#include "connect/jump_rigs.h"
#include "support/tcp_proxy.h"

namespace wendrel {
namespace {

using namespace test;

TEST(JumpTimeout, AJumpHostWithoutABannerFailsAfterTheHandshakeLimit) {
  LoopbackJumpRig rig;
  TcpProxy stalling("127.0.0.1", rig.jump.port());
  stalling.set_mode(TcpProxy::Mode::Stall);
  auto r = connect(rig.config(rig.target.port(), stalling.port()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Connection);
  EXPECT_EQ(
      r.error().payload(),
      "jump host handshake: the server accepted the connection but did not complete the SSH handshake within 30 s");
}

}  // namespace
}  // namespace wendrel
