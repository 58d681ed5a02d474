#pragma once
// A TCP proxy on 127.0.0.1 in front of a loopback target, for the reconnect
// and latency tests: it passes, cuts, stalls or refuses connections, and can
// delay every chunk by a fixed time each way.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wendrel::test {

class TcpProxy {
 public:
  // Cut: connect to the target and close both sides at once, before a byte
  // passes (a link that dies as it is made).
  enum class Mode { Pass, Stall, Refuse, Cut };
  TcpProxy(std::string target_host, std::uint16_t target_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // New connections: pass through, accept and never forward (stall), close
  // at once (refuse), or close at once after reaching the target (cut).
  void set_mode(Mode mode) { mode_ = mode; }
  // Closes every open connection (both sides) at once.
  void cut_all();
  // Stops forwarding on every open connection, keeping it open (a link that
  // went silent); new connections follow the mode.
  void stall_open();
  // Adds this delay to every chunk in each direction (0 = none).
  void set_delay_ms(int ms) { delay_ms_ = ms; }
  int connections_accepted() const { return accepted_; }
  // What one connection passes on in one direction: each chunk read goes
  // through the filter, which answers the bytes to send (possibly none,
  // holding a part back for the next chunk). Called on the proxy's threads.
  using ChunkFilter = std::function<std::string(std::string chunk)>;
  struct Filters {
    ChunkFilter up;    // client to target
    ChunkFilter down;  // target to client
  };
  // Makes the filters of each new connection (empty ones pass all).
  void set_filters(std::function<Filters()> make);

 private:
  struct Link;
  void accept_loop();

  std::string target_host_;
  std::uint16_t target_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<Mode> mode_{Mode::Pass};
  std::atomic<int> delay_ms_{0};
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::mutex filters_mutex_;
  std::function<Filters()> make_filters_;
  std::mutex links_mutex_;
  std::vector<std::shared_ptr<Link>> links_;
  std::thread acceptor_;
};

}  // namespace wendrel::test
