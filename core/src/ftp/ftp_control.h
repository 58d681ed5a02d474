#pragma once
// FtpControl: one control connection (plain, or TLS after AUTH TLS), the
// exchange of command lines and replies, and passive data connections.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "ftp/ftp_error.h"
#include "tls/tls.h"
#include "tls/tls_or_plain_stream.h"

namespace wendrel {

// One passive data connection, open for the length of one data command.
class FtpData {
 public:
  explicit FtpData(TlsOrPlainStream stream) : stream_(std::move(stream)) {}
  FtpData(FtpData&&) = default;
  Result<std::size_t> read(char* buf, std::size_t n) { return stream_.read(buf, n); }
  Status write_all(const char* buf, std::size_t n) { return stream_.write_all(buf, n); }
  TlsOrPlainStream& stream() { return stream_; }

 private:
  TlsOrPlainStream stream_;
};

using Codes = std::initializer_list<std::uint32_t>;

class FtpControl {
 public:
  // host is the site's host as configured: the name TLS checks certificates against.
  FtpControl(TlsOrPlainStream stream, std::string host) : stream_(std::move(stream)), host_(std::move(host)) {}
  FtpControl(FtpControl&&) = default;

  // Sends "VERB" or "VERB ARG" and CR LF. An argument with CR, LF or NUL is
  // refused before anything is sent.
  FtpStatus send_command(const std::string& verb, const std::optional<std::string>& arg);
  // Reads one whole reply and requires one of the codes.
  FtpResult<FtpReply> read_reply(Codes required);
  // send_command, then read_reply.
  FtpResult<FtpReply> command(const std::string& verb, const std::optional<std::string>& arg, Codes required);

  // AUTH TLS (234), the handshake with the configured host name, PBSZ 0 and
  // PROT P (200 each). From then on data connections carry TLS too.
  FtpStatus secure(const tls::TlsConnector& connector);

  // Opens a passive data connection for a command: PASV (227), a TCP
  // connection to the control connection's peer at the port of the reply,
  // with a restart offset REST (350) right before the command, the command
  // line, its opening reply (one of `opening`) and, over FTPS, the TLS
  // handshake resuming the control connection's session. On any failure
  // nothing stays open and the control connection is in step. REST comes
  // last before the command because servers forget the restart point at any
  // command in between (RFC 959 wants it immediately before).
  FtpResult<FtpData> open_data(const std::string& verb, const std::string& arg, Codes opening,
                               std::optional<std::uint64_t> restart = std::nullopt);
  // The same with the 227 reply of a PASV already sent and read (sent right
  // behind another command): every step from the TCP connection on.
  FtpResult<FtpData> open_data_at(const FtpReply& pasv, const std::string& verb, const std::string& arg, Codes opening,
                                  std::optional<std::uint64_t> restart = std::nullopt);
  // How a data connection ends: after reading it to its end, after sending
  // all data (waits for the server to close its side), or given up half-way.
  enum class DataEnd { Received, Sent, Abandoned };
  // Closes the data connection, then reads the final reply (226 or 250).
  FtpResult<FtpReply> finish_data(FtpData& data, DataEnd how);

  bool is_tls() const { return stream_.tls() != nullptr; }
  int fd() const { return stream_.fd(); }
  // From now on a read or write on the control or a data connection that
  // moves no byte for this long fails with the Stalled error, and the
  // control connection is closed (it is out of step). Zero: no limit.
  void set_stall_limit(std::chrono::milliseconds limit);
  std::chrono::milliseconds stall_limit() const { return stall_limit_; }
  // The Stalled error of this connection's limit.
  FtpError stall_error() const;
  // Whether a failed read or write on one of this connection's sockets was
  // the stall limit running out.
  static bool is_stall(const CoreError& error);

 private:
  FtpResult<std::string> read_line(bool& eof);
  void apply_limit(int fd, std::chrono::milliseconds limit) const;

  TlsOrPlainStream stream_;
  std::string host_;
  std::optional<tls::TlsConnector> connector_;
  std::shared_ptr<tls::SessionPool> sessions_ = std::make_shared<tls::SessionPool>();
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::chrono::milliseconds stall_limit_{0};
};

// The port of a 227 reply; the unexpected-reply or bad-reply error otherwise.
FtpResult<std::uint16_t> parse_pasv_port(const FtpReply& reply);

// Whether a code is one of the 46 known reply codes.
bool is_known_reply_code(std::uint32_t code);

}  // namespace wendrel
