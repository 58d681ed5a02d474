#pragma once
// A small HTTPS file server on 127.0.0.1 (a free port) with a certificate of
// the private test CA: it answers GET requests from a table of paths and
// records every path asked for. Stops when the object goes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wendrel::test {

class HttpsServer {
 public:
  // `wrong_name`: serve the CA's certificate issued for another host name.
  explicit HttpsServer(bool wrong_name = false);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  // Paths not in the table answer 404.
  void serve(const std::string& path, std::string body);
  std::vector<std::string> requests() const;
  // The CA a client must trust to talk to this server.
  static std::filesystem::path ca_file();

 private:
  void run();
  void handle(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  void* ctx_ = nullptr;  // SSL_CTX
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requests_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace wendrel::test
