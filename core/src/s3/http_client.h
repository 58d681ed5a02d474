#pragma once
// One libcurl easy handle that keeps its connections between requests. No
// redirects are followed, signals are never used, and TLS is verified.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace wendrel::s3 {

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // The last header of that (lower-case) name.
  std::optional<std::string> header(const std::string& name) const;
};

// The most of an answer's body kept in memory: a successful answer read
// into memory (listings, XML results) and an error document.
inline constexpr std::size_t kBufferedBodyLimit = 16u << 20;
inline constexpr std::size_t kErrorBodyLimit = 1u << 20;

// The start of the error when an answer's body went past its limit.
inline constexpr const char* kOverLimitText = "the answer is longer than expected";

// Where a successful (2xx) answer's body goes instead of memory. Called from
// libcurl's callbacks: neither may throw (any exception is caught there and
// fails the request).
class BodySink {
 public:
  virtual ~BodySink() = default;
  // A new attempt of the request begins: what an earlier one wrote is dropped.
  virtual Status restart() = 0;
  // The answer's status and headers, before its first body byte is written.
  virtual Status begin(long /*status*/, const HttpResponse& /*head*/) { return ok_status(); }
  virtual Status write(const char* data, std::size_t n) = 0;
};

// How an answer's body is received: into a sink, or into memory up to a limit.
struct BodyTarget {
  BodySink* sink = nullptr;
  std::size_t limit = kBufferedBodyLimit;
};

struct HttpRequest {
  std::string method;  // GET, HEAD, PUT, POST, DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string* body = nullptr;  // PUT and POST
  BodyTarget receive;
};

// Runs curl_global_init once for the process: at start-up (static
// initialisation) and again, as a no-op, before any handle is made.
void http_global_init();

class HttpClient {
 public:
  // ca_file: a CA bundle to trust instead of the system's (tests only).
  explicit HttpClient(std::string ca_file = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The answer whatever its status; an error only when no answer was read,
  // the body went past its limit, or the sink failed.
  Result<HttpResponse> perform(const HttpRequest& req);
  bool valid() const { return handle_ != nullptr; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  void* handle_ = nullptr;  // CURL*
  std::string ca_file_;
};

}  // namespace wendrel::s3
