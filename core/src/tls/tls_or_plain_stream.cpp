/*
 * A byte stream over one socket that starts plain and can be switched to TLS by start_tls. Once
 * tls_ is set, read and write_all go through it; until then they use the socket directly. The
 * three ways to end it drop tls_ before the socket, because the TLS layer uses the descriptor
 * without owning it.
 */
#include "tls/tls_or_plain_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

namespace wendrel {

Result<std::size_t> TlsOrPlainStream::read(char* buf, std::size_t n) {
  if (!sock_.valid()) return CoreError::io_message("the connection was closed");
  if (tls_) return tls_->read(buf, n);
  for (;;) {
    ssize_t got = ::recv(sock_.fd(), buf, n, 0);
    // For a non-zero n, 0 means the peer closed, the same meaning as on the TLS path.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return CoreError::io_errno();
  }
}

Status TlsOrPlainStream::write_all(const char* buf, std::size_t n) {
  if (!sock_.valid()) return CoreError::io_message("the connection was closed");
  if (tls_) return tls_->write_all(buf, n);
  while (n > 0) {
    ssize_t put = ::send(sock_.fd(), buf, n, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return CoreError::io_errno();
    }
    // send may accept only part: with 10 bytes and 4 taken, the next round sends 6 from buf + 4.
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return ok_status();
}

Status TlsOrPlainStream::start_tls(const tls::TlsConnector& connector, const std::string& host,
                                   const tls::SessionPtr& resume, std::shared_ptr<tls::SessionPool> pool,
                                   std::size_t read_ahead) {
  auto stream = connector.handshake(sock_.fd(), host, resume, std::move(pool), read_ahead);
  if (!stream.ok()) return std::move(stream).error();
  // Set only after a successful handshake, so a failure leaves tls_ as it was.
  tls_ = std::move(stream).value();
  return ok_status();
}

void TlsOrPlainStream::close() {
  if (tls_) {
    tls_->shutdown();
    tls_.reset();
  }
  sock_.reset();
}

void TlsOrPlainStream::abort() {
  if (!sock_.valid()) return;
  if (tls_) {
    tls_->shutdown();
    tls_.reset();
  }
  // Linger on with zero seconds makes the close discard unsent data and reset the connection.
  linger reset{1, 0};
  ::setsockopt(sock_.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  sock_.reset();
}

void TlsOrPlainStream::close_after_peer() {
  if (!sock_.valid()) return;
  if (tls_) {
    timeval limit{30, 0};
    ::setsockopt(sock_.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    tls_->shutdown_both();
    tls_.reset();
  }
  ::shutdown(sock_.fd(), SHUT_WR);
  // Bytes the TLS library read ahead went with it; the peer's close, when
  // already read there, leaves the socket readable (at its end) for good.
  using clock = std::chrono::steady_clock;
  // Bounds the whole drain, however steadily the peer sends; the 200 ms poll lets a silent peer's
  // deadline be noticed.
  const auto deadline = clock::now() + std::chrono::seconds(30);
  char sink[4096];
  while (clock::now() < deadline) {
    pollfd p{sock_.fd(), POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    ssize_t got = ::recv(sock_.fd(), sink, sizeof sink, 0);
    if (got == 0) break;
    if (got < 0 && errno != EINTR) break;
  }
  sock_.reset();
}

}  // namespace wendrel
