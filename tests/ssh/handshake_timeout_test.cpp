// A server that accepts the TCP connection but never sends its SSH banner
// fails the connect after the 30 s login limit with the sentence naming it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ssh/ssh_fixture.h"

namespace wendrel::test {
namespace {

TEST(HandshakeTimeout, SilentListenerGivesTheThirtySecondSentence) {
  TempHome home;
  std::uint16_t port = 0;
  const int fd = listen_loopback(4, &port);
  ASSERT_GE(fd, 0);
  auto sock = tcp_connect("127.0.0.1", port);
  ASSERT_TRUE(sock.ok()) << outcome(sock);
  auto r =
      ssh_open_session(std::move(sock).value(), "127.0.0.1", port, "u", credential::Password{"p"}, trust::NotGiven{});
  EXPECT_EQ(outcome(r),
            "connection failed: the server accepted the connection but did not complete the SSH handshake within 30 s");
  ::close(fd);
}

}  // namespace
}  // namespace wendrel::test
