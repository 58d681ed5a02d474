// The FTP control connection's reply reader fed a server's byte stream
// through a real socket: every reply read from it (until one cannot answer
// the command it is taken for), then the 227, SIZE and MDTM readers over the
// texts it gave.

#include <sys/socket.h>
#include <unistd.h>

#include "ftp/ftp_control.h"
#include "ftp/ftp_transport.h"
#include "fuzz_entry.h"

using namespace wendrel;

WENDREL_FUZZ_ENTRY(ftp_reply) {
  // The whole input must fit the socket's buffer, as it is written before any read.
  if (size > 64 * 1024) return;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  Socket server(fds[1]);
  int buf = 256 * 1024;
  ::setsockopt(server.fd(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(server.fd(), data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(server.fd(), SHUT_WR);
  FtpControl control{TlsOrPlainStream{Socket{fds[0]}}, "ftp.example"};
  // At most as many replies as there are bytes, so the loop is bounded.
  // Each reply answers PASV, SIZE or a command that takes any reply, in turn.
  static constexpr const char* kAsked[] = {"PASV", "SIZE", "HELP"};
  for (std::size_t k = 0; k <= size; ++k) {
    if (k > 0) control.expect_reply_to(kAsked[k % 3]);
    auto reply = control.read_reply({227, 213});
    if (!reply.ok() && reply.error().form != FtpErrorForm::UnexpectedReply) {
      (void)ftp_error_text(reply.error());
      break;
    }
    const FtpReply& r = reply.ok() ? reply.value() : reply.error().reply;
    WENDREL_FUZZ_CHECK(ftp_reply, r.code == 0 || is_known_reply_code(r.code));
    (void)shown_reply_text(r.text);
    auto port = parse_pasv_port(r);
    if (!port.ok()) (void)ftp_error_text(port.error());
    (void)parse_size_reply(r.text);
    (void)parse_mdtm_reply(r.text);
  }
}
