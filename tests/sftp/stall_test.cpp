// A silent link fails an SFTP operation once the stall limit passes. Its own
// program: it waits out a real (shortened) time-out, so it carries the "slow"
// label and runs in the plain build only.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/error.h"
#include "net/tcp_connect.h"
#include "sftp/sftp_channel.h"
#include "ssh/ssh_connect.h"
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

// A command may stay silent past the stall limit while the server answers
// the keep-alives; a link that stops carrying anything fails it.
TEST(SftpStall, ASilentCommandRunsOnButASilentLinkFailsIt) {
  SftpFixture fx;
  TcpProxy proxy("127.0.0.1", fx.sshd.port());
  auto t = fx.connect(proxy.port());
  t->set_stall_limit(std::chrono::milliseconds(3000));
  auto quiet = t->exec("sleep 7; echo done");
  ASSERT_TRUE(quiet.ok()) << format_core_error(quiet.error());
  EXPECT_EQ(quiet->stdout_text, "done\n");
  EXPECT_EQ(quiet->exit_code, 0);

  proxy.stall_open();
  auto run = std::async(std::launch::async, [&] { return t->exec("sleep 30"); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the command waits forever";
  auto got = run.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::Connection) << format_core_error(got.error());
}

// A server that goes silent once the session is up never holds the start of
// the SFTP subsystem forever.
TEST(SftpStall, TheSubsystemStartGivesUpOnASilentLink) {
  SftpFixture fx;
  TcpProxy proxy("127.0.0.1", fx.sshd.port());
  const ConnectConfig c = fx.config(proxy.port());
  auto sock = tcp_connect(c.host, c.port);
  ASSERT_TRUE(sock.ok());
  auto session = ssh_open_session(std::move(sock).value(), c.host, c.port, c.user, c.credential, c.trust);
  ASSERT_TRUE(session.ok()) << format_core_error(session.error());
  proxy.stall_open();
  auto started = std::async(std::launch::async,
                            [&] { return SftpChannel::start(session.value(), std::chrono::milliseconds(1500)); });
  ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the start waits forever";
  auto got = started.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::Connection) << format_core_error(got.error());
}

}  // namespace
}  // namespace wendrel::test
