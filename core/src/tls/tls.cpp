#include "tls/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "net/sigpipe.h"

namespace wendrel::tls {

std::string last_error_text() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    // Keep the reason part ("certificate verify failed"), not the numeric prefix.
    const char* reason = ERR_reason_error_string(e);
    text += reason ? reason : buf;
  }
  return text;
}

SessionPtr SessionPool::take() {
  if (sessions_.empty()) return nullptr;
  SessionPtr s = sessions_.back();
  if (SSL_SESSION_get_protocol_version(s.get()) >= TLS1_3_VERSION) sessions_.pop_back();
  return s;
}

void SessionPool::add(SSL_SESSION* session) {
  sessions_.emplace_back(session, SslSessionFree{});
  // A handful is plenty; drop the oldest.
  if (sessions_.size() > 8) sessions_.erase(sessions_.begin());
}

namespace {

int pool_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL hands every new session (a TLS 1.3 ticket, or the TLS 1.2 session
// after the handshake) to the pool of the connection it came on.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* pool = static_cast<SessionPool*>(SSL_get_ex_data(ssl, pool_index()));
  if (!pool) return 0;
  pool->add(session);
  return 1;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The text of a failed SSL call: the library's queue, the certificate check's
// verdict, or the system error behind it.
std::string ssl_failure_text(SSL* ssl, int ret, int saved_errno) {
  int err = SSL_get_error(ssl, ret);
  std::string text = last_error_text();
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    if (!text.empty()) text += ": ";
    text += X509_verify_cert_error_string(verify);
  }
  if (text.empty()) {
    if (err == SSL_ERROR_SYSCALL && saved_errno != 0) text = std::strerror(saved_errno);
    else if (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN) text = "the peer closed the connection";
    else if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) text = "timed out";
    else text = "TLS error " + std::to_string(err);
  }
  return text;
}

}  // namespace

Result<TlsConnector> TlsConnector::create(const TlsOptions& options) {
  ERR_clear_error();
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SslCtxFree{});
  if (!ctx) return CoreError::connection(last_error_text());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 || SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
    return CoreError::connection(last_error_text());
  if (options.at_most_tls12 && SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1)
    return CoreError::connection(last_error_text());
  if (options.extra_ca_file && SSL_CTX_load_verify_locations(ctx.get(), options.extra_ca_file->c_str(), nullptr) != 1)
    return CoreError::connection(last_error_text());
  // Sessions are kept by the caller (SSL_get1_session), not in a cache.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), on_new_session);
  return TlsConnector(std::move(ctx));
}

Result<std::unique_ptr<TlsStream>> TlsConnector::handshake(int fd, const std::string& host, const SessionPtr& resume,
                                                           std::shared_ptr<SessionPool> pool,
                                                           std::size_t read_ahead) const {
  ERR_clear_error();
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
  if (!ssl) return CoreError::connection(last_error_text());
  bool ip = is_ip_literal(host);
  if (ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1)
      return CoreError::connection(last_error_text());
  } else {
    if (SSL_set1_host(ssl.get(), host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1)
      return CoreError::connection(last_error_text());
  }
  if (SSL_set_fd(ssl.get(), fd) != 1) return CoreError::connection(last_error_text());
  if (read_ahead > 0) {
    // Set before the handshake: the read buffer is made with the first read.
    SSL_set_default_read_buffer_len(ssl.get(), read_ahead);
    SSL_set_read_ahead(ssl.get(), 1);
  }
  if (resume) {
    // A copy is offered: a connection that ends in a fatal error (a cut
    // data connection, read without its closure alert) marks the session it
    // used as no longer resumable, and the next connection, offered the
    // same session, would start a full handshake that servers requiring
    // reuse refuse.
    SSL_SESSION* copy = SSL_SESSION_dup(resume.get());
    if (!copy) return CoreError::connection(last_error_text());
    const int set = SSL_set_session(ssl.get(), copy);
    SSL_SESSION_free(copy);  // the connection holds its own reference
    if (set != 1) return CoreError::connection(last_error_text());
  }
  SSL_set_ex_data(ssl.get(), pool_index(), pool.get());
  SigpipeGuard guard;
  errno = 0;
  int ret = SSL_connect(ssl.get());
  if (ret != 1) return CoreError::connection(ssl_failure_text(ssl.get(), ret, errno));
  return std::make_unique<TlsStream>(std::move(ssl), std::move(pool));
}

Result<std::size_t> TlsStream::read(char* buf, std::size_t n) {
  ERR_clear_error();
  for (;;) {
    std::size_t got = 0;
    errno = 0;
    int ret = SSL_read_ex(ssl_.get(), buf, n, &got);
    if (ret == 1) return got;
    int saved = errno;
    int err = SSL_get_error(ssl_.get(), ret);
    if (err == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    if (err == SSL_ERROR_SYSCALL && saved == EINTR) continue;
    if (err == SSL_ERROR_SYSCALL && saved != 0) return CoreError::io_os(saved);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return CoreError::io_os(EAGAIN);
    return CoreError::io_message(ssl_failure_text(ssl_.get(), ret, saved));
  }
}

Status TlsStream::write_all(const char* buf, std::size_t n) {
  ERR_clear_error();
  SigpipeGuard guard;
  while (n > 0) {
    std::size_t put = 0;
    errno = 0;
    int ret = SSL_write_ex(ssl_.get(), buf, n, &put);
    if (ret == 1) {
      buf += put;
      n -= put;
      continue;
    }
    int saved = errno;
    int err = SSL_get_error(ssl_.get(), ret);
    if (err == SSL_ERROR_SYSCALL && saved == EINTR) continue;
    if (err == SSL_ERROR_SYSCALL && saved != 0) return CoreError::io_os(saved);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return CoreError::io_os(EAGAIN);
    return CoreError::io_message(ssl_failure_text(ssl_.get(), ret, saved));
  }
  return ok_status();
}

void TlsStream::shutdown() {
  SigpipeGuard guard;
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

void TlsStream::shutdown_both() {
  SigpipeGuard guard;
  const int fd = SSL_get_fd(ssl_.get());
  // A TLS 1.3 server sends its session tickets right after the handshake.
  // OpenSSL drops them once our closure alert is out, so they are read first
  // (waiting at most a second for them to arrive): the next data connection
  // needs a fresh one.
  if (SSL_version(ssl_.get()) >= TLS1_3_VERSION && fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    // Records the library already read ahead never make the socket readable.
    if (has_buffered() || ::poll(&p, 1, 1000) > 0) {
      int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      char sink[4096];
      for (int i = 0; i < 1000; ++i) {
        std::size_t got = 0;
        if (SSL_read_ex(ssl_.get(), sink, sizeof sink, &got) != 1) break;
      }
      ::fcntl(fd, F_SETFL, flags);
    }
  }
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

SessionPtr TlsStream::session() const {
  SSL_SESSION* s = SSL_get1_session(ssl_.get());
  if (!s) return nullptr;
  return SessionPtr(s, SslSessionFree{});
}

}  // namespace wendrel::tls
