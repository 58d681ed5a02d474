/*
 * Turns a host and port into a connected, blocking TCP socket. tcp_connect resolves the name and
 * passes the addresses one by one to connect_one, which connects in non-blocking mode so that poll
 * can bound the wait, then restores blocking mode and hands the socket over. Failures travel back
 * from there as errno values, with 0 for success, and the last one picks the sentence in
 * tcp_connect_error_text.
 */
#include "net/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "net/sigpipe.h"

namespace wendrel {

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

bool set_nonblocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Connects one address within the time-out; returns 0 or the errno value.
int connect_one(const addrinfo& ai, Socket& out) {
  Socket s(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol));
  if (!s.valid()) return errno;
  if (!set_nonblocking(s.fd(), true)) return errno;
  if (::connect(s.fd(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    // A fixed deadline keeps interrupted polls from restarting the full wait: after an EINTR at 6
    // s, the next poll gets about 9000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTcpConnectTimeoutSeconds);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A negative time-out would make poll wait without limit, so an expired deadline returns
      // before reaching it.
      if (left.count() <= 0) return ETIMEDOUT;
      pollfd p{s.fd(), POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return ETIMEDOUT;
      break;
    }
    // A failed connect also ends the poll, so SO_ERROR has to tell the outcome; without it a
    // refused connection would pass as success.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  if (!set_nonblocking(s.fd(), false)) return errno;
  // SSH and FTP control traffic is small request/reply exchanges: send at once.
  int one = 1;
  ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Handed over only as the last step: a failure before this leaves out untouched, and the
  // destructor of s closes the descriptor.
  out = std::move(s);
  return 0;
}

}  // namespace

std::string tcp_connect_error_text(const std::string& host, std::uint16_t port, int err) {
  const std::string where = host + ":" + std::to_string(port);
  switch (err) {
    case ECONNREFUSED:
      return where + " refused the connection \u2014 nothing is listening on port " + std::to_string(port);
    case EHOSTUNREACH:
    case ENETUNREACH:
      return where + " is unreachable \u2014 check the address and your network/VPN (" + os_error_text(err) + ")";
    case ETIMEDOUT:
    case EAGAIN:
      return where + " did not respond within " + std::to_string(kTcpConnectTimeoutSeconds) +
             " s \u2014 the host may be down, unreachable from this network, or the port is firewalled";
    default: return where + ": " + os_error_text(err);
  }
}

Result<Socket> tcp_connect(const std::string& host, std::uint16_t port) {
  ignore_sigpipe();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The service string is already a decimal port, so no service-name look-up is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // A NUL inside the name would silently cut it short: no such host.
  const int rc =
      host.find('\0') != std::string::npos ? EAI_NONAME : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // Owns the list so that success and failure returns alike free it; a null pointer never reaches
  // freeaddrinfo.
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  const std::string quoted = "\u201C" + host + "\u201D";
  if (rc != 0) {
    const std::string why = rc == EAI_SYSTEM ? os_error_text(errno) : std::string(gai_strerror(rc));
    return CoreError::connection("cannot resolve host " + quoted + ": " + why);
  }
  if (!list) return CoreError::connection("cannot resolve host " + quoted);
  int last_err = 0;
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    Socket s;
    last_err = connect_one(*ai, s);
    if (last_err == 0) return s;
  }
  return CoreError::connection(tcp_connect_error_text(host, port, last_err));
}

}  // namespace wendrel
