// The TCP step: what the user reads when a server cannot be reached, and a
// connection that works.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "net/tcp_connect.h"
#include "ssh/net_namespace.h"
#include "ssh/ssh_fixture.h"
#include "support/tcp_proxy.h"

namespace wendrel::test {
namespace {

// A listening socket on 127.0.0.1 that never accepts (the kernel completes
// connections into its backlog).
struct Listener {
  Listener() {
    // Fills port as well. The default values of fd and port are set before this body runs, so they
    // do not overwrite the result.
    fd = listen_loopback(8, &port);
    if (fd < 0) ADD_FAILURE() << "listener";
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

TEST(TcpConnect, ConnectsToAListeningPortAndIgnoresSigpipe) {
  Listener l;
  auto s = tcp_connect("127.0.0.1", l.port);
  ASSERT_TRUE(s.ok()) << outcome(s);
  EXPECT_TRUE(s->valid());
  // A null new action makes sigaction report the current one without changing it. Ignoring SIGPIPE
  // matters because writing to a connection the peer has closed would otherwise end the process.
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &old), 0);
  EXPECT_EQ(old.sa_handler, SIG_IGN);
}

TEST(TcpConnect, RefusedPortNamesTheMissingListener) {
  const std::uint16_t port = free_port();
  auto s = tcp_connect("127.0.0.1", port);
  ASSERT_FALSE(s.ok());
  const std::string p = std::to_string(port);
  EXPECT_EQ(format_core_error(s.error()),
            "connection failed: 127.0.0.1:" + p + " refused the connection \u2014 nothing is listening on port " + p);
}

TEST(TcpConnect, UnreachableAndUnresolvableHostsSayWhy) {
  // Filled on the private network's thread and checked after it has ended, so that a namespace
  // that cannot be made skips the test.
  std::string unreachable, unresolvable, nul_name;
  const std::string failure = in_private_network([&] {
    // Loopback is the one interface there, so no route leads to this address and the kernel
    // answers with error 101.
    unreachable = outcome(tcp_connect("10.20.30.40", 22));
    unresolvable = outcome(tcp_connect("no-such-host.invalid", 22));
    nul_name = outcome(tcp_connect(std::string("host\0x", 6), 22));
  });
  if (!failure.empty()) GTEST_SKIP() << failure;
  EXPECT_EQ(unreachable,
            "connection failed: 10.20.30.40:22 is unreachable \u2014 check the address and your network/VPN "
            "(Network is unreachable (os error 101))");
  const std::string resolve = "connection failed: cannot resolve host \u201Cno-such-host.invalid\u201D: ";
  // The resolver's own words can differ between systems, so the fixed start is compared and the
  // rest just has to be there.
  EXPECT_EQ(unresolvable.substr(0, resolve.size()), resolve) << unresolvable;
  EXPECT_GT(unresolvable.size(), resolve.size()) << "the resolver's reason is missing";
  const std::string nul = "connection failed: cannot resolve host \u201C" + std::string("host\0x", 6) + "\u201D: ";
  EXPECT_EQ(nul_name.substr(0, nul.size()), nul) << nul_name;
}

TEST(TcpConnect, ServerThatHangsUpDuringTheHandshakeGivesLibssh2sReason) {
  TempHome home;
  Sshd sshd;
  TcpProxy proxy("127.0.0.1", sshd.port());
  // The TCP connection to the proxy still has to succeed; the failure is expected from the SSH
  // handshake after it.
  proxy.set_mode(TcpProxy::Mode::Refuse);
  auto sock = tcp_connect("127.0.0.1", proxy.port());
  ASSERT_TRUE(sock.ok()) << outcome(sock);
  auto r = ssh_open_session(std::move(sock).value(), "127.0.0.1", proxy.port(), test_user().name,
                            credential::Password{test_user().password}, trust::AcceptAndStore{});
  const std::string got = outcome(r);
  // 28 is the length of the expected start: 19 characters before the bracket and 9 for [Session(
  // itself. The code number is left open.
  EXPECT_EQ(got.substr(0, 28), "connection failed: [Session(") << got;
  EXPECT_EQ(got.find("within 30 s"), std::string::npos) << got;
}

TEST(TcpConnect, SentenceForEachKindOfLastError) {
  struct Case {
    int err;
    std::string want;
  };
  // ETIMEDOUT and EAGAIN share the time-out sentence. EACCES has no sentence of its own and gets
  // the address followed by the system's text and number.
  const Case cases[] = {
      {ETIMEDOUT,
       "h:2222 did not respond within 15 s \u2014 the host may be down, unreachable from this network, or the port "
       "is firewalled"},
      {EAGAIN,
       "h:2222 did not respond within 15 s \u2014 the host may be down, unreachable from this network, or the port "
       "is firewalled"},
      {EHOSTUNREACH,
       "h:2222 is unreachable \u2014 check the address and your network/VPN (No route to host (os error 113))"},
      {EACCES, "h:2222: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tcp_connect_error_text("h", 2222, c.err), c.want);
}

}  // namespace
}  // namespace wendrel::test
