/*
 * Forwards TCP connections from a loopback port to a target, and can delay, filter, stall, cut or
 * refuse them. One acceptor thread applies the current mode to each new connection. A passed
 * connection becomes a Link with two Pipes, each filled by a reader thread and emptied by a writer
 * thread. links_mutex_ guards the list of links, and a Link's destructor ends and joins its own
 * threads.
 */
#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <stdexcept>

namespace wendrel::test {

namespace {

using Clock = std::chrono::steady_clock;

// One direction of a link: a reader queues chunks stamped with the time they
// may leave; a writer sends them when due. The delay adds latency without
// limiting bandwidth, as a long link does.
struct Pipe {
  // Guards chunks and eof; cv is signalled when either changes to wake the writer.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<Clock::time_point, std::string>> chunks;
  // No more chunks are expected. Those already queued are still sent unless the link was closed.
  bool eof = false;
};

// The host must be a numeric IPv4 address, as names are not resolved. Returns -1 when the
// connection fails.
int connect_to(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Without this, small writes could be held back to be merged, adding latency beyond the
  // configured delay.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

struct TcpProxy::Link {
  int client = -1;
  int upstream = -1;
  std::vector<std::thread> threads;
  Pipe up, down;
  std::atomic<bool> closed{false};
  std::atomic<bool> stalled{false};

  // Breaks both directions without waiting for the threads. The socket shutdown wakes a blocked
  // recv or send, and the notify wakes a writer waiting for chunks. Calling it twice is harmless,
  // as happens when cut_all() is followed by the destructor.
  void shut() {
    closed = true;
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
    if (upstream >= 0) ::shutdown(upstream, SHUT_RDWR);
    for (Pipe* p : {&up, &down}) {
      std::lock_guard<std::mutex> g(p->m);
      p->eof = true;
      p->cv.notify_all();
    }
  }
  ~Link() {
    // The descriptors are closed after the joins, so no thread can touch a number the system has
    // since given to another socket.
    shut();
    for (auto& t : threads)
      if (t.joinable()) t.join();
    if (client >= 0) ::close(client);
    if (upstream >= 0) ::close(upstream);
  }
};

namespace {

void read_side(int from, Pipe& pipe, const std::atomic<int>& delay_ms, const TcpProxy::ChunkFilter& filter) {
  std::string buf(256 * 1024, '\0');
  for (;;) {
    ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
    // Zero means the peer finished sending and a negative value an error; both end this direction.
    if (n <= 0) break;
    std::string chunk = buf.substr(0, static_cast<size_t>(n));
    if (filter) chunk = filter(std::move(chunk));
    // A filter drops data by returning an empty string.
    if (chunk.empty()) continue;
    std::lock_guard<std::mutex> g(pipe.m);
    // Each chunk has its own due time: with a 50 ms delay, chunks read at 0 and 1 ms leave at 50
    // and 51 ms, not 50 and 100. Reading doesn't wait for the writer, so the queue has no size
    // limit.
    pipe.chunks.emplace_back(Clock::now() + std::chrono::milliseconds(delay_ms.load()), std::move(chunk));
    pipe.cv.notify_all();
  }
  std::lock_guard<std::mutex> g(pipe.m);
  pipe.eof = true;
  pipe.cv.notify_all();
}

void write_side(int to, Pipe& pipe, const std::atomic<bool>& closed, const std::atomic<bool>& stalled) {
  for (;;) {
    std::pair<Clock::time_point, std::string> chunk;
    {
      std::unique_lock<std::mutex> lk(pipe.m);
      pipe.cv.wait(lk, [&] { return !pipe.chunks.empty() || pipe.eof; });
      // Empty here implies eof. Leaving the loop this way passes the end of stream on with
      // SHUT_WR, while the opposite direction may continue.
      if (pipe.chunks.empty()) break;
      chunk = std::move(pipe.chunks.front());
      pipe.chunks.pop_front();
    }
    // Sleeps without the lock, so the reader can keep queueing. Chunks leave in arrival order,
    // even if the delay was lowered in between.
    std::this_thread::sleep_until(chunk.first);
    while (stalled && !closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (closed) break;
    size_t off = 0;
    while (off < chunk.second.size()) {
      ssize_t n = ::send(to, chunk.second.data() + off, chunk.second.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      // send may take part of a chunk; the rest goes out on the next turn.
      off += static_cast<size_t>(n);
    }
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace

TcpProxy::TcpProxy(std::string target_host, std::uint16_t target_port)
    : target_host_(std::move(target_host)), target_port_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0 so the system picks a free one, which getsockname then reports.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("proxy listen failed");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpProxy::~TcpProxy() {
  // The acceptor notices stop_ within its 50 ms poll timeout. It is joined before the list is
  // emptied, so no link can be added afterwards.
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard<std::mutex> g(links_mutex_);
    links.swap(links_);
  }
  links.clear();  // each Link shuts and joins its threads
}

void TcpProxy::cut_all() {
  std::vector<std::shared_ptr<Link>> links;
  {
    // The list is taken under the lock, but the links are destroyed outside it, so joining threads
    // doesn't block the acceptor. Shutting them all first breaks every connection before the first
    // join.
    std::lock_guard<std::mutex> g(links_mutex_);
    links.swap(links_);
  }
  for (auto& l : links) l->shut();
  links.clear();
}

void TcpProxy::set_filters(std::function<Filters()> make) {
  // Affects later connections; open links keep the filters they were given.
  std::lock_guard<std::mutex> g(filters_mutex_);
  make_filters_ = std::move(make);
}

void TcpProxy::stall_open() {
  std::lock_guard<std::mutex> g(links_mutex_);
  // Links accepted later start unstalled. Data is still read and queued while the writers hold it
  // back.
  for (auto& l : links_) l->stalled = true;
}

void TcpProxy::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++accepted_;
    const Mode mode = mode_.load();
    if (mode == Mode::Refuse) {
      ::close(c);
      continue;
    }
    if (mode == Mode::Cut) {
      // The target sees a connection arrive and end at once, unlike in Refuse, where it sees none.
      const int up = connect_to(target_host_, target_port_);
      if (up >= 0) ::close(up);
      ::close(c);
      continue;
    }
    auto link = std::make_shared<Link>();
    link->client = c;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // In a mode not handled above and other than Pass, the link just holds the client open,
    // without an upstream or threads, so the client gets no answer.
    if (mode == Mode::Pass) {
      link->upstream = connect_to(target_host_, target_port_);
      if (link->upstream < 0) {
        continue;  // the Link closes the client
      }
      // The threads use a plain pointer because the Link owns and joins them; a shared_ptr held by
      // its own threads would keep it from being destroyed.
      Link* l = link.get();
      Filters filters;
      {
        std::lock_guard<std::mutex> g(filters_mutex_);
        // Called once per connection, so filters can keep state for that connection. Without a
        // maker they stay empty and data passes unchanged.
        if (make_filters_) filters = make_filters_();
      }
      l->threads.emplace_back([l, this, f = filters.up] { read_side(l->client, l->up, delay_ms_, f); });
      l->threads.emplace_back([l] { write_side(l->upstream, l->up, l->closed, l->stalled); });
      l->threads.emplace_back([l, this, f = filters.down] { read_side(l->upstream, l->down, delay_ms_, f); });
      l->threads.emplace_back([l] { write_side(l->client, l->down, l->closed, l->stalled); });
    }
    std::lock_guard<std::mutex> g(links_mutex_);
    links_.push_back(std::move(link));
  }
}

}  // namespace wendrel::test
