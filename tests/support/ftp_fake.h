#pragma once
// A scripted FTP server on loopback for replies no real server gives: each
// command verb has a handler that writes raw reply bytes, and every command
// line received is recorded so a test can assert the order. Data
// connections are plain TCP. Every wait is bounded.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/records.h"

namespace wendrel::test {

class FakeFtpServer;

// One control connection, as a handler sees it.
class FakeFtpSession {
 public:
  // Writes raw bytes on the control connection.
  void send(const std::string& bytes);
  // Closes the control connection (the client sees the end of the stream).
  void close();
  // Opens a data listener on 127.0.0.1 and answers 227; the address shown
  // in the reply is `shown` ("h1,h2,h3,h4") when given, else the listener's.
  void pasv(const std::string& shown = "");
  // Waits (at most 5 s) for the client's data connection; false when none came.
  bool accept_data();
  // Sends bytes on the data connection and closes it.
  void data_send_and_close(const std::string& bytes);
  // Reads the data connection to its end (at most 5 s without data), then closes it.
  std::string data_receive();
  // Sends line(0), line(1), ... on the data connection until the client
  // stops taking them or `most` lines went, then closes it; answers how many
  // lines went out whole.
  std::size_t data_send_lines(const std::function<std::string(std::size_t)>& line, std::size_t most);
  // Closes the data connection without sending.
  void data_close();
  bool closed() const { return fd_ < 0; }

 private:
  friend class FakeFtpServer;
  int fd_ = -1;
  int listen_fd_ = -1;
  int data_fd_ = -1;
};

class FakeFtpServer {
 public:
  using Handler = std::function<void(FakeFtpSession&, const std::string& arg)>;

  // Listens on address (127.0.0.x) and greets every connection with greeting.
  explicit FakeFtpServer(std::string greeting = "220 fake server ready\r\n", std::string address = "127.0.0.1");
  ~FakeFtpServer();
  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;

  // Sets the handler of a verb (upper case). Defaults: USER 331, PASS 230,
  // TYPE 200, NOOP 200, PASV (a listener), QUIT 221; any other verb 502.
  void on(const std::string& verb, Handler handler);
  // A handler that writes these bytes.
  void reply(const std::string& verb, std::string bytes);
  // RETR-like: 150, the bytes on the data connection, then final.
  void serve(const std::string& verb, std::string data, std::string final_reply = "226 done\r\n");
  // STOR-like: 150, read the data connection into stored(arg), then final.
  void receive(const std::string& verb, std::string final_reply = "226 done\r\n");

  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // Every command line received, without its CR LF, in order.
  std::vector<std::string> commands() const;
  // Command lines whose verb is not one of the login's (USER, PASS, TYPE, FEAT).
  std::vector<std::string> commands_after_login() const;
  // The data received for a path by a receive() handler.
  std::string stored(const std::string& path) const;
  // A config for this server: FTP, password login as "user".
  ConnectConfig config() const;
  // From now on each command is held a moment before its handler runs, and
  // a command line that arrives meanwhile (sent before the reply it should
  // wait for) is recorded.
  void require_lockstep() { lockstep_ = true; }
  // "X before the reply to Y" for each command sent out of turn.
  std::vector<std::string> out_of_turn() const;

 private:
  void run();
  void serve_connection(int fd);
  Handler handler_for(const std::string& verb);

  std::string greeting_;
  std::string address_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> lockstep_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> commands_;
  std::map<std::string, std::string> stored_;
  std::vector<std::string> out_of_turn_;
  std::thread thread_;
};

// Aborts the test program when a test runs longer than its bound (60 s by
// default), so a data connection that hangs fails the run instead of
// stalling it. The bound only catches hangs: a case on real servers takes
// several seconds on a loaded machine, and a tight bound failed such cases.
class Watchdog {
 public:
  explicit Watchdog(int seconds = 60);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace wendrel::test
