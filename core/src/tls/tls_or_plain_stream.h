#pragma once
// TlsOrPlainStream: one connection, plain TCP or TLS over it (the FTP client
// starts plain and may switch to TLS on the same socket).

#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"
#include "net/socket.h"
#include "tls/tls.h"

namespace wendrel {

class TlsOrPlainStream {
 public:
  TlsOrPlainStream() = default;
  explicit TlsOrPlainStream(Socket sock) : sock_(std::move(sock)) {}
  TlsOrPlainStream(TlsOrPlainStream&&) = default;
  TlsOrPlainStream& operator=(TlsOrPlainStream&&) = default;
  ~TlsOrPlainStream() { close(); }

  // Up to n bytes; 0 at the end of the stream. Errors are Io.
  Result<std::size_t> read(char* buf, std::size_t n);
  // All n bytes. Errors are Io.
  Status write_all(const char* buf, std::size_t n);
  // Runs the TLS handshake on this connection. A failure is Connection with
  // the TLS text. read_ahead as for TlsConnector::handshake.
  Status start_tls(const tls::TlsConnector& connector, const std::string& host, const tls::SessionPtr& resume,
                   std::shared_ptr<tls::SessionPool> pool, std::size_t read_ahead = 0);
  // Over TLS sends the closure alert first (outcome ignored); then closes the socket.
  void close();
  // As close, but first tells the peer that no more data comes and waits (a
  // bounded time) for it to close its side, so nothing the peer sent stays
  // unread here (which would make the close reset the connection and could
  // cost the peer data it has not read yet).
  void close_after_peer();
  // As close, but resets the connection (a transfer given up half-way): the
  // server's next read or write on it fails at once instead of waiting.
  void abort();

  bool valid() const { return sock_.valid(); }
  int fd() const { return sock_.fd(); }
  tls::TlsStream* tls() const { return tls_.get(); }

 private:
  Socket sock_;
  std::unique_ptr<tls::TlsStream> tls_;
};

}  // namespace wendrel
