// A silent link fails an SFTP operation once the stall limit passes. Its own
// program: it waits out a real (shortened) time-out, so it carries the "slow"
// label and runs in the plain build only.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/error.h"
#include "support/sftp_fixture.h"
#include "support/tcp_proxy.h"

namespace wendrel::test {
namespace {

TEST(SftpStall, ASilentLinkFailsAsALostConnectionOnceTheLimitPasses) {
  SftpFixture fx;
  fx.make_dir("d");
  TcpProxy proxy("127.0.0.1", fx.sshd.port());
  auto t = fx.connect(proxy.port());
  t->set_stall_limit(std::chrono::milliseconds(1500));
  ASSERT_TRUE(t->list(fx.path("d")).ok());
  proxy.stall_open();
  const auto started = std::chrono::steady_clock::now();
  auto listing = std::async(std::launch::async, [&] { return t->list(fx.path("d")); });
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the listing waits forever";
  auto got = listing.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::Connection) << format_core_error(got.error());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
  // The connection counts as dead from then on: the ping fails at once.
  auto ping = t->keepalive();
  EXPECT_FALSE(ping.ok());
  EXPECT_EQ(ping.error().kind(), ErrorKind::Connection);
}

}  // namespace
}  // namespace wendrel::test
