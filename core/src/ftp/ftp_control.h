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
  // What a reply answers besides a command, as the messages name it.
  static constexpr const char* kGreeting = "the greeting";
  static constexpr const char* kTransferEnd = "the end of the transfer";

  // host is the site's host as configured: the name TLS checks certificates against.
  FtpControl(TlsOrPlainStream stream, std::string host)
      : stream_(std::move(stream)), host_(std::move(host)), awaiting_(kGreeting) {}
  FtpControl(FtpControl&&) = default;

  // Sends "VERB" or "VERB ARG" and CR LF. An argument with CR, LF or NUL is
  // refused before anything is sent. A command goes out only once the reply
  // to the one before has been read: a command sent behind another whose
  // reply decides what follows (a PASV whose server waits for the data
  // connection, an RNFR) could be taken, or answered, out of turn. A reply
  // waiting unread at this point came unasked (it answers something earlier,
  // or arrived after its time-out), so the connection is out of step and is
  // closed instead.
  FtpStatus send_command(const std::string& verb, const std::optional<std::string>& arg);
  // Reads one whole reply to the command sent last and requires one of the
  // codes. A reply that cannot answer that command (a positive code it never
  // gives), one that cannot be read as a reply, a time-out and a broken
  // connection close the control connection: its replies may be out of step
  // with its commands, so nothing more is read from it or sent on it.
  FtpResult<FtpReply> read_reply(Codes required);
  // send_command, then read_reply.
  FtpResult<FtpReply> command(const std::string& verb, const std::optional<std::string>& arg, Codes required);
  // Whether the control connection is still open: false once a failure
  // closed it, after which every command fails at once.
  bool is_open() const { return stream_.valid(); }
  // The next reply answers `what`, written to the server by other means (a
  // reader fed a recorded exchange).
  void expect_reply_to(std::string what) { awaiting_ = std::move(what); }

  // AUTH TLS (234), the handshake with the configured host name, PBSZ 0 and
  // PROT P (200 each). From then on data connections carry TLS too.
  FtpStatus secure(const tls::TlsConnector& connector);

  // Opens a passive data connection for a command: PASV (227), a TCP
  // connection to the control connection's peer at the port of the reply,
  // with a restart offset REST (350) right before the command, the command
  // line, its opening reply (one of `opening`) and, over FTPS, the TLS
  // handshake resuming the control connection's session. On a refusal
  // nothing stays open and the control connection is in step. REST comes
  // last before the command because servers forget the restart point at any
  // command in between (RFC 959 wants it immediately before). Once the 227
  // has come the server waits for the data connection, and some (Twisted)
  // read no further command until it comes: a 227 without a usable port,
  // or a data connection that cannot be made, ends the control connection.
  FtpResult<FtpData> open_data(const std::string& verb, const std::string& arg, Codes opening,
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
  // One whole reply and the number it starts with, whatever it answers.
  FtpResult<FtpReply> read_one_reply(std::uint32_t& number);
  // The final reply of a transfer, waited for a bounded time.
  FtpResult<FtpReply> read_final_bounded();
  // Bytes that arrived before anything was asked, as far as they show
  // without waiting (the first of their lines); nothing when none did.
  std::optional<std::string> unasked_reply();
  // Closes the control connection: what it carries can no longer be matched
  // to the commands sent.
  void end();
  void apply_limit(int fd, std::chrono::milliseconds limit) const;

  TlsOrPlainStream stream_;
  std::string host_;
  std::optional<tls::TlsConnector> connector_;
  std::shared_ptr<tls::SessionPool> sessions_ = std::make_shared<tls::SessionPool>();
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::chrono::milliseconds stall_limit_{0};
  // What the next reply answers: the greeting, the command sent last, or the
  // end of a transfer whose opening reply came; empty when nothing is asked.
  std::string awaiting_;
};

// The port of a 227 reply; the unexpected-reply or bad-reply error otherwise.
FtpResult<std::uint16_t> parse_pasv_port(const FtpReply& reply);

// Whether a code is one of the 46 known reply codes.
bool is_known_reply_code(std::uint32_t code);

}  // namespace wendrel
