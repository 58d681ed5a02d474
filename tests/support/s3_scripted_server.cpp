/*
 * Serves scripted answers from one background thread that polls the listening socket and the open
 * connections. Received bytes gather per connection until take_request can cut a whole request off
 * the front; the request is recorded, handed to the handler and answered before the next one is
 * looked at. The handler runs on that thread, so state it shares with the test needs its own
 * synchronisation. The record of requests is guarded by mutex_.
 */
#include "support/s3_scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace wendrel::test {
namespace {

// The fd becomes -1 once closed, which marks the entry for removal at the end of the pass. The
// string holds bytes received but not yet taken as a request.
struct Conn {
  int fd;
  std::string in;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// One complete request from the front of buf, removed from it; nothing when more bytes are needed.
std::optional<ScriptedRequest> take_request(std::string& buf) {
  auto end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  ScriptedRequest req;
  std::string head = buf.substr(0, end);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
  // "/a?x=1".
  std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.query = target.substr(q + 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos)
      req.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    pos = e + 2;
  }
  size_t length = 0;
  if (auto cl = req.header("content-length")) length = std::strtoull(cl->c_str(), nullptr, 10);
  // A head of 40 bytes with Content-Length 5 needs 40 + 4 + 5 = 49 bytes. Until they are there buf
  // stays untouched, and the head is parsed afresh after the next receive.
  if (buf.size() < end + 4 + length) return std::nullopt;
  req.body = buf.substr(end + 4, length);
  buf.erase(0, end + 4 + length);
  return req;
}

bool send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // With MSG_NOSIGNAL a client that has gone gives an error here instead of a SIGPIPE that would
    // end the test program.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The comparison is exact and the stored names are lower case, so name must be too. The first of
// several equal headers wins.
std::optional<std::string> ScriptedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<std::string> ScriptedRequest::param(const std::string& name) const {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string item = query.substr(pos, amp - pos);
    auto eq = item.find('=');
    // In "uploads&prefix=a%2Fb", "uploads" gives an empty string and "prefix" gives "a%2Fb", still
    // encoded.
    if (item.substr(0, eq) == name) return eq == std::string::npos ? "" : item.substr(eq + 1);
    pos = amp + 1;
  }
  return std::nullopt;
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("scripted server: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, because run() uses the listening socket at once.
  thread_ = std::thread([this] { run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // The thread sees the flag after its current pass, an idle poll lasting at most 50 ms. The
  // listening socket is closed only after the join, since run() still polls it until then.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::vector<ScriptedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedHttpServer::run() {
  std::vector<Conn> conns;
  while (!stop_) {
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
    for (const auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) conns.push_back({fd, {}});
    }
    // fds was filled before the accept, so a connection just added waits for the next pass. Entry
    // 0 is the listener, hence fds[i] belongs to conns[i - 1].
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Conn& c = conns[i - 1];
      char buf[65536];
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c.fd);
        c.fd = -1;
        continue;
      }
      c.in.append(buf, static_cast<size_t>(n));
      while (auto req = take_request(c.in)) {
        {
          // The lock is released before the handler runs, so a handler may call requests() and
          // finds the current request already in it.
          std::lock_guard lock(mutex_);
          requests_.push_back(*req);
        }
        ScriptedResponse resp = handler_(*req);
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " Scripted\r\n";
        for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
        if (req->method == "HEAD")
          out += (resp.head_length ? "Content-Length: " + std::to_string(*resp.head_length) + "\r\n" : "") + "\r\n";
        else out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n\r\n" + resp.body;
        if (resp.cut_after && req->method != "HEAD") {
          // With a 10-byte body and cut_after 4, the head and 4 bytes remain while Content-Length
          // still says 10. The min keeps a larger cut_after from padding the answer.
          out.resize(out.size() - resp.body.size() + std::min(*resp.cut_after, resp.body.size()));
          (void)send_all(c.fd, out);
          ::close(c.fd);
          c.fd = -1;
          break;
        }
        if (!send_all(c.fd, out)) {
          ::close(c.fd);
          c.fd = -1;
          break;
        }
      }
    }
    // Removed only after the loop, as erasing earlier would shift conns against fds.
    std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
  }
  for (const auto& c : conns) ::close(c.fd);
}

}  // namespace wendrel::test
