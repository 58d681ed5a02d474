#pragma once
// A proxy in front of an FTP server's control port whose passive data
// connections go through proxies of their own: the 227 replies are rewritten
// to name a data proxy, so a test can cut the data connections apart from
// the control connection, and see each command before the server does.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/tcp_proxy.h"

namespace wendrel::test {

class FtpProxy {
 public:
  explicit FtpProxy(std::uint16_t server_port);
  ~FtpProxy();
  FtpProxy(const FtpProxy&) = delete;
  FtpProxy& operator=(const FtpProxy&) = delete;

  std::uint16_t port() const { return control_.port(); }
  // Closes every open data connection; the control connections stay.
  void cut_data();
  // Closes every control and data connection.
  void cut_all();
  // While set, every new data connection is cut as soon as it is made.
  void set_cut_new_data(bool cut);
  // Called with each command line (without CR LF) before it goes on to the
  // server, on the proxy's thread.
  void on_command(std::function<void(const std::string&)> seen);

 private:
  // The 227 reply with the port of a new data proxy in front of its own.
  std::string rewrite_passive(const std::string& line);

  TcpProxy control_;
  std::mutex mutex_;
  bool cut_new_data_ = false;
  std::function<void(const std::string&)> seen_;
  std::vector<std::unique_ptr<TcpProxy>> data_;
};

}  // namespace wendrel::test
