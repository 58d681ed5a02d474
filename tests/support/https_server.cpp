/*
 * Serves canned bodies over TLS from one background thread, which accepts a connection, answers a
 * single request and closes it before taking the next. The test's thread fills the path table and
 * reads the request record while that thread runs, so both, and the stop flag, are guarded by the
 * mutex.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "net/sigpipe.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"

namespace wendrel::test {

HttpsServer::HttpsServer(bool wrong_name) {
  // Writing to a client that has already hung up would otherwise raise SIGPIPE and end the test
  // program.
  ignore_sigpipe();
  const TestCa& ca = test_ca();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const auto& cert = wrong_name ? ca.wrong_cert : ca.good_cert;
  const auto& key = wrong_name ? ca.wrong_key : ca.good_key;
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("HTTPS test server: cannot load its certificate");
  ctx_ = ctx;
  listen_fd_ = listen_loopback(16, &port_);
  if (listen_fd_ < 0) throw std::runtime_error("HTTPS test server: cannot listen");
  thread_ = std::thread([this] { run(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The thread sees the flag after at most one 100 ms poll, or once the current connection is
  // done. The socket and context are released only after the join, because the thread uses both.
  thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::serve(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(body);
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::filesystem::path HttpsServer::ca_file() { return test_ca().ca_cert; }

void HttpsServer::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A silent client would otherwise hold the only thread, and with it the destructor's join, for
    // good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    handle(fd);
    ::close(fd);
  }
}

void HttpsServer::handle(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::string path;
  // For "GET /a.bin HTTP/1.1" the second space is at 10, so 10 - 4 = 6 characters give "/a.bin".
  // Any other method leaves the path empty, and it is recorded that way.
  if (head.rfind("GET ", 0) == 0) path = head.substr(4, head.find(' ', 4) - 4);
  std::string response;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
    auto it = files_.find(path);
    if (it == files_.end()) {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
    } else {
      response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                 "\r\nConnection: close\r\n\r\n" + it->second;
    }
  }
  std::size_t sent = 0;
  while (sent < response.size()) {
    // SSL_write takes its length as an int, so a large body goes out in pieces of at most 1 MiB.
    int n = SSL_write(ssl, response.data() + sent,
                      static_cast<int>(std::min<std::size_t>(response.size() - sent, 1 << 20)));
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace wendrel::test
