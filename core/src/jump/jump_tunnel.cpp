#include "jump/jump_tunnel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

namespace wendrel {

namespace {

constexpr std::size_t kChunk = 32768;
constexpr int kOpenPollMs = 20;         // the stop flag is seen at least this often while opening
constexpr int kIdlePollMs = 5;          // an idle relay pass waits at most this long
constexpr long kCloseTimeoutMs = 2000;  // the channel's closing exchange at the end

bool set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits up to ms for the jump host's socket in the directions libssh2 is
// blocked on, and for the local socket when `local_events` is not 0.
void wait_for_sockets(SshSession& jump, int local_fd, short local_events, int ms) {
  const int dirs = jump.call([](LIBSSH2_SESSION* s) { return libssh2_session_block_directions(s); });
  short jump_events = POLLIN;
  if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) jump_events |= POLLOUT;
  pollfd fds[2] = {{jump.fd(), jump_events, 0}, {local_fd, local_events, 0}};
  ::poll(fds, local_events ? 2 : 1, ms);
}

// A pending chunk in one direction: bytes [off, len) still to be written.
struct Pending {
  std::vector<char> buf = std::vector<char>(kChunk);
  std::size_t len = 0;
  std::size_t off = 0;
  bool empty() const { return off >= len; }
  void clear() { len = off = 0; }
};

class Relay {
 public:
  explicit Relay(JumpTunnelStart& s) : s_(s) {}
  ~Relay() {
    // Closing and freeing a channel in non-blocking mode may stop half-way
    // (would block) and leave it, and with it the whole session, unfreed.
    // Finish them in blocking mode, bounded so a stalled jump host cannot
    // hold the tunnel's end for long; failures are ignored.
    s_.jump->call([&](LIBSSH2_SESSION* h) {
      libssh2_session_set_timeout(h, kCloseTimeoutMs);
      libssh2_session_set_blocking(h, 1);
      if (channel_) {
        libssh2_channel_close(channel_);
        libssh2_channel_free(channel_);
      }
      return 0;
    });
  }

  // Opens the direct-tcpip channel without blocking, so the stop flag is
  // still seen while the jump host takes its time.
  bool open() {
    if (s_.target_host.find('\0') != std::string::npos) return false;
    s_.jump->call([](LIBSSH2_SESSION* h) {
      libssh2_session_set_blocking(h, 0);
      return 0;
    });
    while (!stopped()) {
      int err = 0;
      channel_ = s_.jump->call([&](LIBSSH2_SESSION* h) {
        LIBSSH2_CHANNEL* ch =
            libssh2_channel_direct_tcpip_ex(h, s_.target_host.c_str(), s_.target_port, "127.0.0.1", 22);
        if (!ch) err = libssh2_session_last_errno(h);
        return ch;
      });
      if (channel_) return true;
      if (err != LIBSSH2_ERROR_EAGAIN) return false;
      wait_for_sockets(*s_.jump, -1, 0, kOpenPollMs);
    }
    return false;
  }

  void run() {
    const int fd = s_.local.fd();
    while (!stopped()) {
      bool progress = false;
      if (!local_to_channel(fd, progress) || !channel_to_local(fd, progress)) return;
      if (channel_ended_ && to_local_.empty() && (local_ended_ || channel_eof())) return;
      if (!progress) {
        short local_events = 0;
        if (to_channel_.empty() && !local_ended_) local_events |= POLLIN;
        if (!to_local_.empty()) local_events |= POLLOUT;
        wait_for_sockets(*s_.jump, fd, local_events, kIdlePollMs);
      }
    }
  }

 private:
  bool stopped() const { return s_.stop->load(); }

  bool channel_eof() {
    return s_.jump->call([&](LIBSSH2_SESSION*) { return libssh2_channel_eof(channel_); }) != 0;
  }

  // Local socket to channel; false ends the relay.
  bool local_to_channel(int fd, bool& progress) {
    if (to_channel_.empty() && !local_ended_) {
      const ssize_t n = ::recv(fd, to_channel_.buf.data(), kChunk, MSG_DONTWAIT);
      if (n > 0) {
        to_channel_.len = static_cast<std::size_t>(n);
        to_channel_.off = 0;
      } else if (n == 0 || errno == ESHUTDOWN) {
        local_ended_ = true;
        eof_to_send_ = true;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
      }
    }
    if (eof_to_send_ && to_channel_.empty()) {
      // Retried while the library would block; any other failure is ignored.
      const int rc = s_.jump->call([&](LIBSSH2_SESSION*) { return libssh2_channel_send_eof(channel_); });
      if (rc != LIBSSH2_ERROR_EAGAIN) eof_to_send_ = false;
    }
    if (!to_channel_.empty()) {
      const ssize_t w = s_.jump->call([&](LIBSSH2_SESSION*) {
        return libssh2_channel_write_ex(channel_, 0, to_channel_.buf.data() + to_channel_.off,
                                        to_channel_.len - to_channel_.off);
      });
      if (w == LIBSSH2_ERROR_EAGAIN) return true;
      if (w < 0) return false;
      if (w > 0) progress = true;
      to_channel_.off += static_cast<std::size_t>(w);
      if (to_channel_.empty()) to_channel_.clear();
    }
    return true;
  }

  // Channel to local socket; false ends the relay.
  bool channel_to_local(int fd, bool& progress) {
    if (to_local_.empty() && !channel_ended_) {
      const ssize_t n = s_.jump->call(
          [&](LIBSSH2_SESSION*) { return libssh2_channel_read_ex(channel_, 0, to_local_.buf.data(), kChunk); });
      if (n > 0) {
        to_local_.len = static_cast<std::size_t>(n);
        to_local_.off = 0;
        progress = true;
      } else if (n == 0) {
        channel_ended_ = true;
      } else if (n != LIBSSH2_ERROR_EAGAIN) {
        return false;
      }
    }
    if (!to_local_.empty()) {
      std::size_t len = to_local_.len - to_local_.off;
      if (len > static_cast<std::size_t>(INT_MAX)) len = INT_MAX;
      const ssize_t n = ::send(fd, to_local_.buf.data() + to_local_.off, len, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      to_local_.off += static_cast<std::size_t>(n);
      if (to_local_.empty()) to_local_.clear();
      progress = true;
    }
    return true;
  }

  JumpTunnelStart& s_;
  LIBSSH2_CHANNEL* channel_ = nullptr;
  Pending to_channel_;
  Pending to_local_;
  bool local_ended_ = false;
  bool channel_ended_ = false;
  bool eof_to_send_ = false;
};

}  // namespace

void run_jump_tunnel(JumpTunnelStart start) {
  try {
    {
      Relay relay(start);
      if (set_nonblocking(start.local.fd()) && relay.open()) relay.run();
    }  // the channel is closed and freed here, under the jump session's lock
    start.local.reset();
  } catch (...) {
    // Failures inside the tunnel are never reported; the target session
    // notices only that its connection closed.
  }
}

Result<JumpTunnel::Started> JumpTunnel::start(std::shared_ptr<SshSession> jump, std::string target_host,
                                              std::uint16_t target_port) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return CoreError::io_errno();
  Socket target_side(fds[0]);
  JumpTunnelStart record{std::move(target_host), target_port, std::move(jump), Socket(fds[1]),
                         std::make_shared<std::atomic<bool>>(false)};
  auto stop = record.stop;
  std::thread thread;
  try {
    thread = std::thread(run_jump_tunnel, std::move(record));
  } catch (const std::system_error& e) {
    return CoreError::io_os(e.code().value());
  }
  Started started{std::unique_ptr<JumpTunnel>(new JumpTunnel(std::move(stop), std::move(thread))),
                  std::move(target_side)};
  return started;
}

JumpTunnel::~JumpTunnel() {
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace wendrel
