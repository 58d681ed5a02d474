#include "ftp/ftp_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wendrel {

bool is_known_reply_code(std::uint32_t code) {
  static constexpr std::uint32_t kCodes[] = {110, 120, 125, 150, 200, 202, 211, 212, 213, 214, 215, 220,
                                             221, 225, 226, 227, 228, 229, 230, 231, 232, 234, 250, 257,
                                             331, 332, 350, 421, 425, 426, 430, 434, 450, 451, 452, 500,
                                             501, 502, 503, 504, 530, 532, 550, 551, 552, 553};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

namespace {

constexpr std::size_t kMaxReplyBytes = 1 << 20;

// A TLS data connection reads the socket in stretches of this many bytes
// (about four full records) instead of a header and a body per record: a
// bulk download then makes a quarter of the reads. Nothing waits on a data
// connection's fd while the TLS library could hold read-ahead bytes.
constexpr std::size_t kDataReadAhead = std::size_t{64} << 10;

bool has_line_breaking_char(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The first three bytes as an unsigned number ("+21" reads as 21).
std::optional<std::uint32_t> parse_code(const std::string& line) {
  std::string head = line.substr(0, 3);
  if (!is_valid_utf8(head)) return std::nullopt;
  std::size_t i = 0;
  if (!head.empty() && head[0] == '+') i = 1;
  if (i >= head.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (; i < head.size(); ++i) {
    if (head[i] < '0' || head[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(head[i] - '0');
  }
  return v;
}

}  // namespace

FtpStatus FtpControl::send_command(const std::string& verb, const std::optional<std::string>& arg) {
  if (has_line_breaking_char(verb) || (arg && has_line_breaking_char(*arg))) return FtpError::bad_argument();
  std::string line = verb;
  if (arg) {
    line += ' ';
    line += *arg;
  }
  line += "\r\n";
  auto w = stream_.write_all(line.data(), line.size());
  if (!w.ok()) {
    if (is_stall(w.error())) {
      stream_.close();
      return stall_error();
    }
    return FtpError::connection(w.error().payload());
  }
  return FtpOk{};
}

FtpResult<std::string> FtpControl::read_line(bool& eof) {
  std::string line;
  eof = false;
  for (;;) {
    if (pos_ == len_) {
      auto got = stream_.read(buf_, sizeof buf_);
      if (!got.ok()) {
        if (is_stall(got.error()) && stall_limit_.count() > 0) {
          // The reply may still come, and would then answer the next command.
          stream_.close();
          return stall_error();
        }
        return FtpError::connection(got.error().payload());
      }
      if (got.value() == 0) {
        eof = true;
        return line;
      }
      pos_ = 0;
      len_ = got.value();
    }
    const char* start = buf_ + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    if (nl) {
      std::size_t take = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
      line.append(start, take);
      pos_ += take;
      return line;
    }
    line.append(start, len_ - pos_);
    pos_ = len_;
    // No reply line is anywhere near this long; a server that sends one
    // endlessly must not exhaust the client's memory.
    if (line.size() > kMaxReplyBytes) return FtpError::bad_reply();
  }
}

FtpResult<FtpReply> FtpControl::read_reply(Codes required) {
  bool eof = false;
  auto first = read_line(eof);
  if (!first.ok()) return first.error();
  std::string line = std::move(first).value();
  if (line.empty() && eof) return FtpError::bad_reply();
  if (line.size() < 5) return FtpError::bad_reply();
  auto number = parse_code(line);
  if (!number) return FtpError::bad_reply();
  FtpReply reply;
  reply.code = is_known_reply_code(*number) ? *number : 0;
  const std::string prefix = line.substr(0, 3) + " ";
  reply.text = line;
  auto ends = [&](const std::string& l) { return l.size() >= 5 && l.compare(0, 4, prefix) == 0; };
  bool done = ends(line);
  while (!done) {
    if (eof) return FtpError::bad_reply();
    auto next = read_line(eof);
    if (!next.ok()) return next.error();
    const std::string& l = next.value();
    if (l.empty() && eof) return FtpError::bad_reply();
    reply.text += l;
    if (reply.text.size() > kMaxReplyBytes) return FtpError::bad_reply();
    done = ends(l);
  }
  if (std::find(required.begin(), required.end(), reply.code) == required.end())
    return FtpError::unexpected(std::move(reply));
  return reply;
}

FtpResult<FtpReply> FtpControl::command(const std::string& verb, const std::optional<std::string>& arg,
                                        Codes required) {
  auto sent = send_command(verb, arg);
  if (!sent.ok()) return sent.error();
  return read_reply(required);
}

FtpStatus FtpControl::secure(const tls::TlsConnector& connector) {
  auto auth = command("AUTH", std::string("TLS"), {234});
  if (!auth.ok()) return auth.error();
  auto tls_ok = stream_.start_tls(connector, host_, nullptr, sessions_);
  if (!tls_ok.ok()) return FtpError::secure(tls_ok.error().payload());
  // Anything the reader held was sent before the handshake; it cannot be a reply to come.
  pos_ = len_ = 0;
  connector_ = connector;
  auto pbsz = command("PBSZ", std::string("0"), {200});
  if (!pbsz.ok()) return pbsz.error();
  auto prot = command("PROT", std::string("P"), {200});
  if (!prot.ok()) return prot.error();
  return FtpOk{};
}

FtpResult<std::uint16_t> parse_pasv_port(const FtpReply& reply) {
  if (!is_valid_utf8(reply.text)) return FtpError::bad_reply();
  const std::string& t = reply.text;
  for (std::size_t open = t.find('('); open != std::string::npos; open = t.find('(', open + 1)) {
    std::size_t i = open + 1;
    unsigned long long nums[6];
    bool shape = true;
    for (int k = 0; k < 6 && shape; ++k) {
      std::size_t start = i;
      unsigned long long v = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (v < 100000) v = v * 10 + static_cast<unsigned>(t[i] - '0');
        ++i;
      }
      if (i == start) shape = false;
      nums[k] = v;
      if (shape && k < 5) {
        if (i < t.size() && t[i] == ',') ++i;
        else shape = false;
      }
    }
    if (!shape || i >= t.size() || t[i] != ')') continue;
    for (unsigned long long n : nums)
      if (n > 255) return FtpError::unexpected(reply);
    return static_cast<std::uint16_t>(nums[4] * 256 + nums[5]);
  }
  return FtpError::unexpected(reply);
}

FtpResult<FtpData> FtpControl::open_data(const std::string& verb, const std::string& arg, Codes opening,
                                         std::optional<std::uint64_t> restart) {
  // Refuse a bad argument before PASV, so nothing at all is sent for it.
  if (has_line_breaking_char(arg)) return FtpError::bad_argument();
  auto pasv = command("PASV", std::nullopt, {227});
  if (!pasv.ok()) return pasv.error();
  return open_data_at(pasv.value(), verb, arg, opening, restart);
}

FtpResult<FtpData> FtpControl::open_data_at(const FtpReply& pasv, const std::string& verb, const std::string& arg,
                                            Codes opening, std::optional<std::uint64_t> restart) {
  if (has_line_breaking_char(arg)) return FtpError::bad_argument();
  auto port = parse_pasv_port(pasv);
  if (!port.ok()) return port.error();

  // The data connection goes to the control connection's own peer: the
  // address inside the 227 reply is never used, so a server (or whoever
  // altered its reply) cannot point the client at another host.
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  if (::getpeername(stream_.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return FtpError::connection(os_error_text(errno));
  if (peer.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(port.value());
  else if (peer.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(port.value());
  Socket sock(::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return FtpError::connection(os_error_text(errno));
  int rc;
  do {
    rc = ::connect(sock.fd(), reinterpret_cast<sockaddr*>(&peer), peer_len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return FtpError::connection(os_error_text(errno));
  apply_limit(sock.fd(), stall_limit_);
  TlsOrPlainStream data(std::move(sock));

  if (restart) {
    auto rest = command("REST", std::to_string(*restart), {350});
    if (!rest.ok()) return rest.error();
  }
  auto sent = send_command(verb, arg);
  if (!sent.ok()) return sent.error();
  // The opening reply comes before any TLS on the data connection: a server
  // that refuses the command answers here and never starts a handshake.
  auto open_reply = read_reply(opening);
  if (!open_reply.ok()) return open_reply.error();
  if (connector_) {
    // Servers accept a data connection only when it resumes a session of
    // this client (else anyone could connect to the passive port first). A
    // TLS 1.3 session serves once: every connection hands out new ones.
    tls::SessionPtr session = sessions_->take();
    if (!session && stream_.tls()) session = stream_.tls()->session();
    auto tls_ok = data.start_tls(*connector_, host_, session, sessions_, kDataReadAhead);
    if (!tls_ok.ok()) {
      // The server now ends the transfer with its own reply; read it so the
      // control connection stays in step.
      data.close();
      (void)read_reply({226, 250});
      return FtpError::secure(tls_ok.error().payload());
    }
  }
  return FtpData(std::move(data));
}

FtpResult<FtpReply> FtpControl::finish_data(FtpData& data, DataEnd how) {
  switch (how) {
    case DataEnd::Received: data.stream().close(); break;
    case DataEnd::Sent: data.stream().close_after_peer(); break;
    case DataEnd::Abandoned: {
      data.stream().abort();
      // A transfer given up half-way: some servers (pure-ftpd over TLS)
      // never answer it. Wait a bounded time for the final reply; without
      // one the control connection is out of step, so it is closed and the
      // next operation fails (and is reconnected) instead of hanging.
      const auto keep = stall_limit_;
      const std::chrono::milliseconds wait{3000};
      stall_limit_ = keep.count() > 0 ? std::min(keep, wait) : wait;
      apply_limit(stream_.fd(), stall_limit_);
      auto reply = read_reply({226, 250});
      stall_limit_ = keep;
      if (!reply.ok() &&
          (reply.error().form == FtpErrorForm::Connection || reply.error().form == FtpErrorForm::Stalled))
        stream_.close();
      else apply_limit(stream_.fd(), stall_limit_);
      return reply;
    }
  }
  return read_reply({226, 250});
}

void FtpControl::apply_limit(int fd, std::chrono::milliseconds limit) const {
  timeval t{};
  t.tv_sec = static_cast<time_t>(limit.count() / 1000);
  t.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

void FtpControl::set_stall_limit(std::chrono::milliseconds limit) {
  stall_limit_ = limit;
  apply_limit(stream_.fd(), limit);
}

FtpError FtpControl::stall_error() const {
  const auto ms = stall_limit_.count();
  std::string shown = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return FtpError::stalled("no data moved for " + shown);
}

bool FtpControl::is_stall(const CoreError& error) {
  // A socket time-out ends a blocking read or write with EAGAIN.
  const auto code = error.os_code();
  return code && (*code == EAGAIN || *code == EWOULDBLOCK || *code == ETIMEDOUT);
}

}  // namespace wendrel
