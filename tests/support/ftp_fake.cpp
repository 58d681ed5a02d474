/*
 * Plays an FTP server whose answers a test scripts per command verb. One background thread accepts
 * clients, splits the control stream into lines, records each line and runs the handler for its
 * verb. Handlers talk through the session, which owns the control connection, the passive listener
 * and the data connection; a transfer needs pasv() before any data call. The test thread shares
 * handlers, recorded commands and stored uploads with the server thread under one mutex. A
 * separate watchdog ends the process if a test hangs.
 */
#include "support/ftp_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace wendrel::test {

namespace {

// Port 0 lets the kernel pick a free port, which getsockname then reads back for the caller.
// Throws if the address cannot be bound.
int listen_on(const std::string& address, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("fake ftp: cannot listen on " + address);
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Also true on hangup or error, so the following recv reports it; a timeout or a failed poll gives
// false.
bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE that would kill the test process.
void write_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Resetting to -1 makes a second close harmless and marks the slot as unused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

void FakeFtpSession::send(const std::string& bytes) {
  if (fd_ >= 0) write_all(fd_, bytes);
}

void FakeFtpSession::close() { close_fd(fd_); }

// shown replaces only the address in the reply, in comma form; the listener stays on loopback. The
// port travels as two numbers: 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
void FakeFtpSession::pasv(const std::string& shown) {
  close_fd(listen_fd_);
  close_fd(data_fd_);
  std::uint16_t port = 0;
  listen_fd_ = listen_on("127.0.0.1", port);
  std::string addr = shown.empty() ? "127,0,0,1" : shown;
  send("227 Entering Passive Mode (" + addr + "," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
       ").\r\n");
}

// Each pasv() serves one data connection: the listener is closed after the accept, and later calls
// reuse the accepted socket. False without a prior pasv() or when no client comes within 5 s.
bool FakeFtpSession::accept_data() {
  if (data_fd_ >= 0) return true;
  if (listen_fd_ < 0 || !wait_readable(listen_fd_, 5000)) return false;
  data_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  close_fd(listen_fd_);
  return data_fd_ >= 0;
}

void FakeFtpSession::data_send_and_close(const std::string& bytes) {
  if (accept_data()) write_all(data_fd_, bytes);
  // Closing is what tells the client that the data is complete.
  close_fd(data_fd_);
}

// Reads until the client closes, an error occurs or 5 s pass in silence, and returns what arrived.
// Without a connection the result is empty.
std::string FakeFtpSession::data_receive() {
  std::string got;
  if (!accept_data()) return got;
  char buf[65536];
  while (wait_readable(data_fd_, 5000)) {
    ssize_t n = ::recv(data_fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close_fd(data_fd_);
  return got;
}

// line gets a running index from 0. Only batches handed over in full count: with most at 10000 the
// batches are 4096, 4096 and 1808 lines, and a break in the third returns 8192.
std::size_t FakeFtpSession::data_send_lines(const std::function<std::string(std::size_t)>& line, std::size_t most) {
  std::size_t sent = 0;
  if (accept_data()) {
    constexpr std::size_t kBatch = 4096;
    bool open = true;
    while (open && sent < most) {
      std::string batch;
      const std::size_t n = std::min(kBatch, most - sent);
      for (std::size_t i = 0; i < n; ++i) batch += line(sent + i);
      std::size_t off = 0;
      while (off < batch.size()) {
        // A client that gave up resets the connection; one that stopped
        // reading without closing would block the send: 5 s is the most.
        pollfd p{data_fd_, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t w = ::send(data_fd_, batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
      }
      open = off == batch.size();
      if (open) sent += n;
    }
  }
  close_fd(data_fd_);
  return sent;
}

void FakeFtpSession::data_close() { close_fd(data_fd_); }

FakeFtpServer::FakeFtpServer(std::string greeting, std::string address)
    : greeting_(std::move(greeting)), address_(std::move(address)) {
  listen_fd_ = listen_on(address_, port_);
  reply("USER", "331 password please\r\n");
  reply("PASS", "230 logged in\r\n");
  reply("TYPE", "200 type set\r\n");
  reply("NOOP", "200 ok\r\n");
  on("PASV", [](FakeFtpSession& s, const std::string&) { s.pasv(); });
  on("QUIT", [](FakeFtpSession& s, const std::string&) {
    s.send("221 bye\r\n");
    s.close();
  });
  // Started last, once the listener and the default handlers that run() relies on are in place.
  thread_ = std::thread([this] { run(); });
}

// The thread sees stop_ at its next 50 ms poll, after any running handler returns. Joining comes
// before the close, so the thread never polls a closed listener.
FakeFtpServer::~FakeFtpServer() {
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

void FakeFtpServer::on(const std::string& verb, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[verb] = std::move(handler);
}

void FakeFtpServer::reply(const std::string& verb, std::string bytes) {
  on(verb, [bytes = std::move(bytes)](FakeFtpSession& s, const std::string&) { s.send(bytes); });
}

void FakeFtpServer::serve(const std::string& verb, std::string data, std::string final_reply) {
  on(verb, [data = std::move(data), final_reply = std::move(final_reply)](FakeFtpSession& s, const std::string&) {
    s.send("150 opening data connection\r\n");
    s.data_send_and_close(data);
    s.send(final_reply);
  });
}

// The upload is stored before the final reply, so a client that has the reply can rely on
// stored(). The lock is not held while data arrives, which may take seconds.
void FakeFtpServer::receive(const std::string& verb, std::string final_reply) {
  on(verb, [this, final_reply = std::move(final_reply)](FakeFtpSession& s, const std::string& arg) {
    s.send("150 ok to send data\r\n");
    std::string got = s.data_receive();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stored_[arg] = got;
    }
    s.send(final_reply);
  });
}

// Returns a copy so that the handler runs without the lock; those made by receive() lock mutex_
// themselves and would deadlock otherwise.
FakeFtpServer::Handler FakeFtpServer::handler_for(const std::string& verb) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handlers_.find(verb);
  if (it != handlers_.end()) return it->second;
  return [](FakeFtpSession& s, const std::string&) { s.send("502 not scripted\r\n"); };
}

std::vector<std::string> FakeFtpServer::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeFtpServer::commands_after_login() const {
  std::vector<std::string> out;
  for (const auto& c : commands()) {
    if (c.rfind("USER ", 0) == 0 || c.rfind("PASS ", 0) == 0 || c == "TYPE I" || c == "FEAT") continue;
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> FakeFtpServer::out_of_turn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_of_turn_;
}

std::string FakeFtpServer::stored(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stored_.find(path);
  return it == stored_.end() ? std::string() : it->second;
}

ConnectConfig FakeFtpServer::config() const {
  ConnectConfig c;
  c.protocol = ProtocolKind::Ftp;
  c.host = address_;
  c.port = port_;
  c.user = "user";
  c.credential = credential::Password{"secret"};
  return c;
}

// Clients are served one at a time; a second one waits in the listen queue until the first is
// done.
void FakeFtpServer::run() {
  while (!stop_) {
    if (!wait_readable(listen_fd_, 50)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) serve_connection(fd);
  }
}

// pending carries an incomplete line over to the next recv: "NOOP\r\nTY" yields one command and
// keeps "TY". Verbs are upper-cased for the lookup, while the recorded line stays as sent.
void FakeFtpServer::serve_connection(int fd) {
  FakeFtpSession session;
  session.fd_ = fd;
  session.send(greeting_);
  std::string pending;
  char buf[4096];
  while (!stop_ && !session.closed()) {
    if (!wait_readable(session.fd_, 50)) continue;
    ssize_t n = ::recv(session.fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while (!session.closed() && (nl = pending.find("\r\n")) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 2);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      std::size_t sp = line.find(' ');
      std::string verb = line.substr(0, sp);
      for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::string arg = sp == std::string::npos ? std::string() : line.substr(sp + 1);
      if (lockstep_) {
        // A client that waits for this reply sends nothing in the meantime.
        if (pending.find("\r\n") == std::string::npos && wait_readable(session.fd_, 25)) {
          ssize_t more = ::recv(session.fd_, buf, sizeof buf, 0);
          if (more > 0) pending.append(buf, static_cast<std::size_t>(more));
        }
        // Only a complete line counts as sent too early; a fragment just stays in pending for the
        // main loop.
        if (const std::size_t end = pending.find("\r\n"); end != std::string::npos) {
          std::lock_guard<std::mutex> lock(mutex_);
          out_of_turn_.push_back(pending.substr(0, end) + " before the reply to " + line);
        }
      }
      handler_for(verb)(session, arg);
    }
  }
  session.close();
  close_fd(session.listen_fd_);
  close_fd(session.data_fd_);
}

Watchdog::Watchdog(int seconds) {
  thread_ = std::thread([this, seconds] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: the test ran longer than %d s (a data connection hangs?)\n", seconds);
      std::fflush(stderr);
      // _Exit skips destructors and exit handlers, so a stuck thread cannot hold up the end of the
      // process.
      std::_Exit(124);
    }
  });
}

// done_ is set under the lock so the wake-up cannot fall between the thread's check and its wait.
Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace wendrel::test
