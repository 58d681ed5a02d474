// A port whose listener's queue is full drops new connection attempts, like
// a firewalled port: the connect gives up after its 15 s and says so.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "net/tcp_connect.h"
#include "ssh/ssh_fixture.h"

namespace wendrel::test {
namespace {

TEST(ConnectTimeout, PortThatNeverAnswersGivesTheFifteenSecondSentence) {
  std::uint16_t port = 0;
  const int fd = listen_loopback(0, &port);  // never accepted: the queue fills at once
  ASSERT_GE(fd, 0);
  // Fill the accept queue; once it is full the kernel drops further SYNs.
  std::vector<Socket> fillers;
  std::string last;
  for (int i = 0; i < 4; ++i) {
    auto s = tcp_connect("127.0.0.1", port);
    if (!s.ok()) {
      last = format_core_error(s.error());
      break;
    }
    fillers.push_back(std::move(s).value());
  }
  EXPECT_EQ(last, "connection failed: 127.0.0.1:" + std::to_string(port) +
                      " did not respond within 15 s \u2014 the host may be down, unreachable from this network, or the "
                      "port is firewalled");
  ::close(fd);
}

}  // namespace
}  // namespace wendrel::test
