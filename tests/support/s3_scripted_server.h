#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for what no real S3 server does on
// demand (200 answers with error documents, ignored or cut ranges, a failing
// n-th request, undecodable XML). Each request goes to the test's handler;
// every request is recorded. Keeps connections alive like a real server.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wendrel::test {

struct ScriptedRequest {
  std::string method;
  std::string path;                                          // as sent, still percent-encoded
  std::string query;                                         // as sent, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
  // The raw value of one query parameter (nothing when absent).
  std::optional<std::string> param(const std::string& name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // For HEAD: the Content-Length to announce, none when empty (no body follows).
  std::optional<std::uint64_t> head_length;
  // Sends only this many bytes of the body (the head still announces all of
  // it), then closes the connection: a link cut in the middle of an answer.
  std::optional<std::size_t> cut_after;
};

class ScriptedHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const ScriptedRequest&)>;
  explicit ScriptedHttpServer(Handler handler);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<ScriptedRequest> requests() const;

 private:
  void run();

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<ScriptedRequest> requests_;
  std::thread thread_;
};

}  // namespace wendrel::test
