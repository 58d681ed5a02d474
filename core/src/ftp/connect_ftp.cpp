/*
 * Logs in to an FTP or FTPS server and hands the control connection to an FtpTransport. The
 * credential is settled before any network use, so an unsupported kind fails without connecting.
 * Then come the TCP connection, the greeting, TLS for FTPS, USER and, if asked for, PASS; the
 * order matters, and a failure at any step returns at once.
 */
#include <sys/socket.h>
#include <sys/time.h>

#include "ftp/connect_ftp.h"
#include "ftp/ftp_transport.h"
#include "net/tcp_connect.h"

namespace wendrel {

namespace {

// Login failures: a refused reply is Auth, anything else Connection.
CoreError login_error(const FtpError& e) {
  if (e.form == FtpErrorForm::UnexpectedReply) return CoreError::auth(ftp_error_text(e));
  return CoreError::connection(ftp_error_text(e));
}

}  // namespace

Result<std::unique_ptr<Transport>> connect_ftp_with(const ConnectConfig& config, const FtpConnectOptions& options) {
  std::string user;
  std::string password;
  if (const auto* p = std::get_if<credential::Password>(&config.credential)) {
    user = config.user;
    password = p->password;
    // The connection form always gives a password, even an empty one; an
    // empty USER is no login any server accepts, so an empty user name is
    // the anonymous login (with the password typed, if any, as its address).
    if (user.empty()) {
      user = "anonymous";
      if (password.empty()) password = "anonymous@";
    }
  } else if (std::holds_alternative<credential::None>(config.credential)) {
    user = "anonymous";
    password = "anonymous@";
  } else {
    return CoreError::auth("FTP supports password auth only");
  }

  auto sock = tcp_connect(config.host, config.port);
  if (!sock.ok()) return std::move(sock).error();
  // Thirty seconds for each blocking receive or send, not for the whole login. Set before the
  // greeting is read, since a silent server could otherwise block that read without end.
  timeval limit{30, 0};
  if (::setsockopt(sock.value().fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(sock.value().fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    return CoreError::io_errno();

  FtpControl control(TlsOrPlainStream(std::move(sock).value()), config.host);
  if (auto greeting = control.read_reply({220}); !greeting.ok())
    return CoreError::connection(ftp_error_text(greeting.error()));

  // TLS starts after the plain greeting and before USER, so the user name and password travel
  // encrypted.
  if (config.protocol == ProtocolKind::Ftps) {
    // Changes a copy, so the TLS 1.2 limit leaves the caller's options as they were.
    tls::TlsOptions tls_options = options.tls;
    tls_options.at_most_tls12 = true;
    auto connector = tls::TlsConnector::create(tls_options);
    if (!connector.ok()) return std::move(connector).error();
    if (auto secured = control.secure(connector.value()); !secured.ok())
      return CoreError::connection(ftp_error_text(secured.error()));
  }

  auto user_reply = control.command("USER", user, {230, 331});
  if (!user_reply.ok()) return login_error(user_reply.error());
  // A 230 to USER means the login is already complete, so PASS is sent only after a 331.
  if (user_reply.value().code == 331) {
    auto pass_reply = control.command("PASS", password, {230});
    if (!pass_reply.ok()) return login_error(pass_reply.error());
  }
  control.set_stall_limit(options.stall_limit);

  auto transport = FtpTransport::create(std::move(control));
  if (!transport.ok()) return std::move(transport).error();
  return std::unique_ptr<Transport>(std::move(transport).value());
}

Result<std::unique_ptr<Transport>> connect_ftp(const ConnectConfig& config) { return connect_ftp_with(config, {}); }

}  // namespace wendrel
