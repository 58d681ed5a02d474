#pragma once
// One HTTPS GET with libcurl: peer and host-name checks always on, HTTPS
// only (redirects too), a bounded body. The system's CAs are trusted, plus
// an optional extra CA file (the tests' private CA).

#include <cstddef>
#include <string>

namespace wendrel::app {

struct FetchResult {
  bool transport_ok = false;  // false: `error` says why no answer came
  long status = 0;
  std::string reason;  // the status line's reason phrase
  std::string body;
  std::string error;
};

FetchResult https_get(const std::string& url, const std::string& extra_ca_file, std::size_t max_bytes);

// "404 Not Found": the status number and its reason phrase.
std::string status_text(const FetchResult& r);

}  // namespace wendrel::app
