/*
 * Relays an FTP control connection through two line filters. Commands going up are shown to an
 * observer and passed on unchanged; replies coming down also pass unchanged, except a 227, whose
 * address is replaced by that of a new loopback TcpProxy in front of the server's data port. The
 * mutex guards the observer, the cut flag and the list of data proxies, which both the filters and
 * the test's calls use.
 */
#include "support/ftp_proxy.h"

#include <cstdio>
#include <utility>

namespace wendrel::test {

namespace {

// Hands complete lines (with their CR LF) to `line`, keeping a partial last
// line for the next chunk.
TcpProxy::ChunkFilter by_lines(std::function<std::string(const std::string&)> line) {
  // Copies of the returned filter share this buffer, so a partial line survives whichever copy
  // gets the next chunk.
  auto held = std::make_shared<std::string>();
  return [held, line = std::move(line)](std::string chunk) {
    *held += chunk;
    std::string out;
    std::size_t start = 0;
    // The chunk "PASV\r\nNO" yields one call with "PASV\r\n" and leaves "NO" held.
    for (std::size_t nl = held->find('\n'); nl != std::string::npos; nl = held->find('\n', start)) {
      out += line(held->substr(start, nl + 1 - start));
      start = nl + 1;
    }
    held->erase(0, start);
    return out;
  };
}

}  // namespace

FtpProxy::FtpProxy(std::uint16_t server_port) : control_("127.0.0.1", server_port) {
  control_.set_filters([this] {
    TcpProxy::Filters f;
    f.up = by_lines([this](const std::string& line) {
      // The observer is copied under the lock but called outside it, so it may itself call
      // cut_data() or on_command() without deadlocking on the mutex.
      std::function<void(const std::string&)> seen;
      {
        std::lock_guard<std::mutex> g(mutex_);
        seen = seen_;
      }
      std::string bare = line;
      while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
      if (seen) seen(bare);
      return line;
    });
    f.down =
        by_lines([this](const std::string& line) { return line.rfind("227 ", 0) == 0 ? rewrite_passive(line) : line; });
    return f;
  });
}

FtpProxy::~FtpProxy() {
  control_.cut_all();
  std::lock_guard<std::mutex> g(mutex_);
  data_.clear();
}

std::string FtpProxy::rewrite_passive(const std::string& line) {
  unsigned h1 = 0, h2 = 0, h3 = 0, h4 = 0, p1 = 0, p2 = 0;
  const std::size_t open = line.find('(');
  if (open == std::string::npos ||
      std::sscanf(line.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
    return line;
  auto data = std::make_unique<TcpProxy>("127.0.0.1", static_cast<std::uint16_t>(p1 * 256 + p2));
  std::lock_guard<std::mutex> g(mutex_);
  // Set before the reply names the port, so the client cannot connect ahead of it.
  if (cut_new_data_) data->set_mode(TcpProxy::Mode::Cut);
  const std::uint16_t port = data->port();
  // The data connections of transfers long over are let go.
  constexpr std::size_t kKept = 4;
  if (data_.size() >= kKept) data_.erase(data_.begin());
  data_.push_back(std::move(data));
  char out[96];
  std::snprintf(out, sizeof out, "227 Entering Passive Mode (127,0,0,1,%u,%u).\r\n", port / 256u, port % 256u);
  return out;
}

void FtpProxy::cut_data() {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto& d : data_) d->cut_all();
}

void FtpProxy::cut_all() {
  cut_data();
  control_.cut_all();
}

void FtpProxy::set_cut_new_data(bool cut) {
  std::lock_guard<std::mutex> g(mutex_);
  cut_new_data_ = cut;
}

void FtpProxy::on_command(std::function<void(const std::string&)> seen) {
  std::lock_guard<std::mutex> g(mutex_);
  seen_ = std::move(seen);
}

}  // namespace wendrel::test
