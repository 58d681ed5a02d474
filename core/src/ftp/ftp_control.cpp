#include "ftp/ftp_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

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

// The positive replies (1xx to 3xx) each command can give; a positive reply
// outside its command's list answers some other command. Refusals (4xx and
// 5xx) fit every command, and so do numbers outside the reply classes
// (always refusals). Verbs not listed here take any reply.
struct CommandReplies {
  std::string_view verb;
  std::array<std::uint16_t, 5> positive;  // 0: no more
};
constexpr CommandReplies kCommandReplies[] = {
    {FtpControl::kGreeting, {120, 220}},
    {"USER", {230, 331, 332}},
    {"PASS", {202, 230, 332}},
    {"AUTH", {234, 334}},
    {"PBSZ", {200}},
    {"PROT", {200}},
    {"TYPE", {200}},
    {"NOOP", {200}},
    {"FEAT", {211, 214}},
    {"PASV", {227}},
    // A data command opens the transfer (1xx), or ends at once without one.
    {"LIST", {110, 125, 150, 226, 250}},
    {"NLST", {110, 125, 150, 226, 250}},
    {"MLSD", {110, 125, 150, 226, 250}},
    {"RETR", {110, 125, 150, 226, 250}},
    {"STOR", {110, 125, 150, 226, 250}},
    {"APPE", {110, 125, 150, 226, 250}},
    // pure-ftpd ends a transfer given up half-way with a line numbered 150.
    {FtpControl::kTransferEnd, {125, 150, 226, 250}},
    {"REST", {350}},
    {"RNFR", {350}},
    {"SIZE", {213}},
    {"MDTM", {213}},
    {"STAT", {211, 212, 213}},
    {"MLST", {250}},
    {"DELE", {200, 250}},
    {"RMD", {200, 250}},
    {"CWD", {200, 250}},
    {"RNTO", {200, 250}},
    {"MKD", {250, 257}},
    {"PWD", {257}},
    {"SITE", {200, 202, 214, 250}},
    {"QUIT", {221}},
};

bool reply_fits(const std::string& awaited, std::uint32_t number, Codes required) {
  if (awaited.empty()) return false;  // nothing was asked
  if (number < 100 || number >= 400) return true;
  if (std::find(required.begin(), required.end(), number) != required.end()) return true;
  for (const CommandReplies& c : kCommandReplies)
    if (c.verb == awaited) return std::find(c.positive.begin(), c.positive.end(), number) != c.positive.end();
  return true;
}

// A reply line as a message shows it: without its line end, shortened.
std::string shown_line(const std::string& bytes) {
  std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
  if (line.size() > 120) line = line.substr(0, 120) + "…";
  return is_valid_utf8(line) ? line : std::string();
}

}  // namespace

void FtpControl::end() {
  stream_.close();
  pos_ = len_ = 0;
  awaiting_.clear();
}

std::optional<std::string> FtpControl::unasked_reply() {
  if (pos_ < len_) return shown_line(std::string(buf_ + pos_, len_ - pos_));
  if (stream_.tls() && stream_.tls()->has_buffered()) return std::string();
  char peek[160];
  const ssize_t n = ::recv(stream_.fd(), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return std::nullopt;  // nothing, or the end: the next read tells
  // Over TLS the bytes are a record, not readable text.
  if (stream_.tls()) return std::string();
  return shown_line(std::string(peek, static_cast<std::size_t>(n)));
}

FtpStatus FtpControl::send_command(const std::string& verb, const std::optional<std::string>& arg) {
  if (has_line_breaking_char(verb) || (arg && has_line_breaking_char(*arg))) return FtpError::bad_argument();
  std::string line = verb;
  if (arg) {
    line += ' ';
    line += *arg;
  }
  line += "\r\n";
  if (!is_open()) return FtpError::connection("the control connection is closed");
  if (!awaiting_.empty()) {
    const std::string owed = awaiting_;
    end();
    return FtpError::out_of_step(verb + " was to be sent before the reply to " + owed + " was read");
  }
  if (auto early = unasked_reply()) {
    end();
    return FtpError::out_of_step("a reply came unasked before " + verb + (early->empty() ? "" : ": " + *early));
  }
  auto w = stream_.write_all(line.data(), line.size());
  if (!w.ok()) {
    const bool stalled = is_stall(w.error());
    end();
    if (stalled) return stall_error();
    return FtpError::connection(w.error().payload());
  }
  awaiting_ = verb;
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

FtpResult<FtpReply> FtpControl::read_one_reply(std::uint32_t& number) {
  bool eof = false;
  auto first = read_line(eof);
  if (!first.ok()) return first.error();
  std::string line = std::move(first).value();
  if (line.empty() && eof) return FtpError::bad_reply();
  if (line.size() < 5) return FtpError::bad_reply();
  auto parsed = parse_code(line);
  if (!parsed) return FtpError::bad_reply();
  number = *parsed;
  FtpReply reply;
  reply.code = is_known_reply_code(number) ? number : 0;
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
  return reply;
}

FtpResult<FtpReply> FtpControl::read_reply(Codes required) {
  if (!is_open()) return FtpError::connection("the control connection is closed");
  std::uint32_t number = 0;
  auto read = read_one_reply(number);
  if (!read.ok()) {
    // Where this reply ends, or whether it came, is not known: whatever
    // follows could be taken for the answer to the next command.
    end();
    return read.error();
  }
  FtpReply reply = std::move(read).value();
  const std::string awaited = std::exchange(awaiting_, std::string());
  const bool wanted = std::find(required.begin(), required.end(), reply.code) != required.end();
  // At the end of a transfer no preliminary reply is left to come: a 1xx
  // there is the transfer's final word.
  const bool preliminary = number >= 100 && number < 200 && awaited != kTransferEnd;
  if (!reply_fits(awaited, number, required) || (preliminary && !wanted)) {
    // A reply to another command (an earlier one answered late, or one
    // answered twice), or the start of a transfer nobody waits for.
    end();
    std::string what = "[" + std::to_string(number) + "] " + shown_line(reply.text);
    what += awaited.empty() ? " came when nothing was asked" : " does not answer " + awaited;
    return FtpError::out_of_step(std::move(what));
  }
  // After a preliminary reply the command's final reply is still to come.
  if (preliminary) awaiting_ = awaited == kGreeting ? kGreeting : kTransferEnd;
  if (!wanted) return FtpError::unexpected(std::move(reply));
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
  // The server now waits for the data connection; one that reads no command
  // until it comes would answer the next one only after its own time-out.
  auto port = parse_pasv_port(pasv.value());
  if (!port.ok()) {
    end();
    return port.error();
  }

  // The data connection goes to the control connection's own peer: the
  // address inside the 227 reply is never used, so a server (or whoever
  // altered its reply) cannot point the client at another host.
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  if (::getpeername(stream_.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
    const int err = errno;
    end();
    return FtpError::connection(os_error_text(err));
  }
  if (peer.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(port.value());
  else if (peer.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(port.value());
  Socket sock(::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int rc = sock.valid() ? 0 : -1;
  if (sock.valid()) {
    do {
      rc = ::connect(sock.fd(), reinterpret_cast<sockaddr*>(&peer), peer_len);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) {
    const int err = errno;
    end();
    return FtpError::connection(os_error_text(err));
  }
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
      (void)read_final_bounded();
      return FtpError::secure(tls_ok.error().payload());
    }
  }
  return FtpData(std::move(data));
}

FtpResult<FtpReply> FtpControl::read_final_bounded() {
  // Some servers (pure-ftpd over TLS) never answer a transfer given up
  // half-way. Wait a bounded time for the final reply; without one the
  // control connection is out of step, so read_reply closes it and the next
  // operation fails (and is reconnected) instead of hanging.
  const auto keep = stall_limit_;
  const std::chrono::milliseconds wait{3000};
  stall_limit_ = keep.count() > 0 ? std::min(keep, wait) : wait;
  if (is_open()) apply_limit(stream_.fd(), stall_limit_);
  auto reply = read_reply({226, 250});
  stall_limit_ = keep;
  if (is_open()) apply_limit(stream_.fd(), stall_limit_);
  return reply;
}

FtpResult<FtpReply> FtpControl::finish_data(FtpData& data, DataEnd how) {
  switch (how) {
    case DataEnd::Received: data.stream().close(); break;
    case DataEnd::Sent: data.stream().close_after_peer(); break;
    case DataEnd::Abandoned: data.stream().abort(); return read_final_bounded();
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
