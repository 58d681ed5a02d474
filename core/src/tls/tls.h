#pragma once
// The shared TLS helper on OpenSSL: a client connector that always checks the
// peer (system trust store, certificate chain, host name or IP address),
// sends the server name, offers TLS 1.2 or newer, and can resume a session
// (FTPS data connections resume the control connection's session). There is
// no way to accept a certificate that fails these checks.

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace wendrel::tls {

struct TlsOptions {
  // Offer TLS 1.2 only. FTPS needs it: a data connection must resume a
  // session of its control connection, and a TLS 1.3 session resumes once
  // while servers with a session cache (proftpd) hand out no new ones on
  // data connections, so the third transfer on a connection would be refused.
  bool at_most_tls12 = false;
  // Test-only: a PEM file of extra trust anchors, trusted besides the
  // system store (the tests' private certificate authority).
  std::optional<std::string> extra_ca_file;
};

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct SslSessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using SessionPtr = std::shared_ptr<SSL_SESSION>;

// The text of the most recent OpenSSL errors of this thread (and clears them).
std::string last_error_text();

class TlsStream;

// The sessions a server handed out on the connections of one client (its
// control connection and the data connections after it). A TLS 1.3 session
// can be resumed once, so each new connection takes a fresh one; a TLS 1.2
// session stays usable.
class SessionPool {
 public:
  // The newest session; nothing when none came.
  SessionPtr take();
  void add(SSL_SESSION* session);  // takes ownership
  std::size_t size() const { return sessions_.size(); }

 private:
  std::vector<SessionPtr> sessions_;
};

// Makes TLS client connections. Copies share one OpenSSL context.
class TlsConnector {
 public:
  // A failure carries the TLS library's text as a Connection error.
  static Result<TlsConnector> create(const TlsOptions& options = {});

  // Runs the client handshake on the connected socket fd (not owned; the
  // caller keeps it open for the stream's life). host is the name the
  // certificate must match (an IP literal is checked as an address) and is
  // sent as SNI when it is a name. resume offers an earlier session. A failure
  // is a Connection error carrying the TLS library's text.
  // pool, when given, receives the sessions the server hands out on it.
  // read_ahead, when not 0, lets the library take up to that many bytes from
  // the socket in one read and keep what belongs to later records (one read
  // per few records instead of two per record, for bulk data). Whoever waits
  // on the fd of such a stream must first ask has_buffered().
  Result<std::unique_ptr<TlsStream>> handshake(int fd, const std::string& host, const SessionPtr& resume = nullptr,
                                               std::shared_ptr<SessionPool> pool = nullptr,
                                               std::size_t read_ahead = 0) const;

 private:
  explicit TlsConnector(std::shared_ptr<SSL_CTX> ctx) : ctx_(std::move(ctx)) {}
  std::shared_ptr<SSL_CTX> ctx_;
};

// One TLS connection over a socket the caller owns.
class TlsStream {
 public:
  TlsStream(std::unique_ptr<SSL, SslFree> ssl, std::shared_ptr<SessionPool> pool)
      : pool_(std::move(pool)), ssl_(std::move(ssl)) {}
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Up to n bytes; 0 at the peer's orderly close. An error is an Io error
  // (the system's error, or the TLS library's text).
  Result<std::size_t> read(char* buf, std::size_t n);
  // Writes all n bytes.
  Status write_all(const char* buf, std::size_t n);
  // Sends the closure alert; the outcome is ignored.
  void shutdown();
  // Consumes what the peer has sent (session tickets among it), then sends
  // the closure alert; for a connection this side wrote to.
  void shutdown_both();
  // The session to resume on another connection (the newest ticket seen).
  SessionPtr session() const;
  bool session_reused() const { return SSL_session_reused(ssl_.get()) == 1; }
  // Whether the library holds bytes read from the socket and not yet
  // handed out (decrypted data, or whole or partial records read ahead):
  // the socket then need not turn readable again before read() answers.
  bool has_buffered() const { return SSL_has_pending(ssl_.get()) == 1; }
  const char* version() const { return SSL_get_version(ssl_.get()); }

 private:
  std::shared_ptr<SessionPool> pool_;  // outlives ssl_, which may add to it
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace wendrel::tls
