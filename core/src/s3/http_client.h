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

struct HttpRequest {
  std::string method;  // GET, HEAD, PUT, POST, DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string* body = nullptr;  // PUT and POST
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

  // The answer whatever its status; an error only when no answer was read.
  Result<HttpResponse> perform(const HttpRequest& req);
  bool valid() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;  // CURL*
  std::string ca_file_;
};

}  // namespace wendrel::s3
