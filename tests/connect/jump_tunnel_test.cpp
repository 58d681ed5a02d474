// The jump-host tunnel against a real sshd as the jump host and plain TCP
// servers on loopback as targets: bytes both ways, end of stream in both
// directions, a jump host that refuses forwarding, and the tunnel's thread
// and sockets going away when it is dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "connect/peer_helpers.h"
#include "jump/jump_session.h"
#include "jump/jump_tunnel.h"
#include "support/file_bytes.h"
#include "support/sshd.h"

namespace wendrel {
namespace {

using test::listening_sockets;
using test::Sshd;
using test::SshdOptions;
using test::TempDir;
using test::thread_count;

// Logs into the jump sshd with a key; the tunnel needs only that session.
std::shared_ptr<SshSession> jump_login(const Sshd& sshd, const std::filesystem::path& key) {
  JumpConfig jump;
  jump.host = sshd.host();
  jump.port = sshd.port();
  jump.user = test::test_user().name;
  jump.credential = credential::KeyFile{key.string(), std::nullopt};
  jump.trust = trust::AcceptAndStore{};
  auto session = open_jump_session(jump);
  if (!session.ok()) throw std::runtime_error(format_core_error(session.error()));
  return session.value();
}

// A TCP server on 127.0.0.1 that accepts one connection and either echoes
// it until end of stream or sends a blob and closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string blob = {}) : blob_(std::move(blob)) {
    listen_fd_ = test::listen_loopback(4, &port_);
    if (listen_fd_ < 0) throw std::runtime_error("listen failed");
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    stop_ = true;
    thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }
  // Waits (up to 30 s) until the connection was served and closed.
  bool wait_served() const {
    for (int i = 0; i < 3000 && !served_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return served_;
  }
  std::uint64_t echoed() const { return echoed_; }

 private:
  void serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    for (int i = 0; i < 3000 && !stop_; ++i)  // up to 30 s for the connection
      if (::poll(&p, 1, 10) == 1) break;
    if (stop_ || !(p.revents & POLLIN)) return;
    const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    if (!blob_.empty()) {
      for (std::size_t off = 0; off < blob_.size();) {
        const ssize_t n = ::send(c, blob_.data() + off, blob_.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
    } else {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        echoed_ += static_cast<std::uint64_t>(n);
      }
    }
    ::close(c);
    served_ = true;
    // The thread stays until the server is destroyed, so thread counts of the tests stay steady.
    for (int i = 0; i < 6000 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::string blob_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> echoed_{0};
  std::atomic<bool> served_{false};
  std::thread thread_;
};

using test::random_bytes;

// Reads until end of stream, giving up after 30 s without data.
std::string read_to_end(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) throw std::runtime_error("no end of stream within 30 s");
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    off += static_cast<std::size_t>(n);
  }
}

struct JumpRig {
  explicit JumpRig(SshdOptions options = {}) : sshd(std::move(options)) {
    key = test::make_key(keys.path(), "id_ed25519");
    sshd.authorize_keys({key});
  }
  test::TempHome home;
  TempDir keys;
  Sshd sshd;
  std::filesystem::path key;
};

TEST(JumpTunnel, CarriesBytesBothWaysAndEndsWhenTheLocalSideCloses) {
  JumpRig rig;
  OneShotServer echo;
  const std::size_t threads_before = thread_count();
  const auto listeners_before = listening_sockets();
  auto started = JumpTunnel::start(jump_login(rig.sshd, rig.key), "127.0.0.1", echo.port());
  ASSERT_TRUE(started.ok()) << started.error().payload();
  const int fd = started.value().target_side.fd();
  // The tunnel adds one thread and no listening socket.
  EXPECT_EQ(thread_count(), threads_before + 1);
  EXPECT_EQ(listening_sockets(), listeners_before);

  const std::string sent = random_bytes(8 << 20, 1);
  std::thread writer([&] {
    send_all(fd, sent);
    ::shutdown(fd, SHUT_WR);  // end of stream travels to the target as EOF
  });
  const std::string back = read_to_end(fd);
  writer.join();
  EXPECT_EQ(back.size(), sent.size());
  EXPECT_TRUE(back == sent);
  EXPECT_TRUE(echo.wait_served());
  EXPECT_EQ(echo.echoed(), sent.size());
  started.value().tunnel.reset();
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(JumpTunnel, DeliversEverythingATargetSentBeforeItClosed) {
  JumpRig rig;
  const std::string blob = random_bytes(3 << 20, 2);
  OneShotServer server(blob);
  auto started = JumpTunnel::start(jump_login(rig.sshd, rig.key), "127.0.0.1", server.port());
  ASSERT_TRUE(started.ok());
  const std::string got = read_to_end(started.value().target_side.fd());
  EXPECT_EQ(got.size(), blob.size());
  EXPECT_TRUE(got == blob);
}

TEST(JumpTunnel, AJumpHostThatRefusesForwardingClosesTheTunnel) {
  SshdOptions options;
  options.tcp_forwarding = false;
  JumpRig rig(options);
  OneShotServer echo;
  const std::size_t threads_before = thread_count();
  auto started = JumpTunnel::start(jump_login(rig.sshd, rig.key), "127.0.0.1", echo.port());
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(read_to_end(started.value().target_side.fd()), "");
  started.value().tunnel.reset();
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(JumpTunnel, DroppingTheTunnelEndsItsThreadAndClosesTheConnection) {
  // Dropped while the channel is still opening (a target that never answers
  // the jump host would keep it there) and while it relays an idle stream.
  for (const bool exchange_first : {false, true}) {
    SCOPED_TRACE(exchange_first ? "idle relay" : "opening");
    JumpRig rig;
    OneShotServer echo;
    const std::size_t threads_before = thread_count();
    auto started = JumpTunnel::start(jump_login(rig.sshd, rig.key), "127.0.0.1", echo.port());
    ASSERT_TRUE(started.ok());
    const int fd = started.value().target_side.fd();
    if (exchange_first) {
      send_all(fd, "ping");
      char buf[4];
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 30000), 1);
      ASSERT_EQ(::recv(fd, buf, sizeof buf, MSG_WAITALL), 4);
    }
    started.value().tunnel.reset();
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(read_to_end(fd), "");
  }
}

}  // namespace
}  // namespace wendrel
