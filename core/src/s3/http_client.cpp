#include "s3/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace wendrel::s3 {
namespace {

// What the body and header callbacks share for one request.
struct Receiving {
  CURL* handle;
  HttpResponse* resp;
  BodyTarget target;
  std::optional<CoreError> failure;  // why a callback stopped the transfer
};

// Returning anything but size * n makes libcurl stop with a write error; no
// exception may leave here into libcurl's C frames.
size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
  auto* r = static_cast<Receiving*>(user);
  const size_t len = size * n;
  try {
    long status = 0;
    curl_easy_getinfo(r->handle, CURLINFO_RESPONSE_CODE, &status);
    const bool success = status >= 200 && status <= 299;
    if (success && r->target.sink) {
      if (auto st = r->target.sink->write(data, len); !st.ok()) {
        r->failure = std::move(st).error();
        return 0;
      }
      return len;
    }
    const size_t limit = success ? r->target.limit : kErrorBodyLimit;
    if (r->resp->body.size() + len > limit) {
      r->failure = CoreError::protocol(std::string(kOverLimitText) + " (HTTP " + std::to_string(status) +
                                       ", more than " + std::to_string(limit) + " bytes)");
      return 0;
    }
    r->resp->body.append(data, len);
    return len;
  } catch (...) {
    r->failure = CoreError::protocol("out of memory while reading the answer");
    return 0;
  }
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

size_t read_header(char* data, size_t size, size_t n, HttpResponse* resp) {
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    resp->headers.clear();  // a new answer (after 100 Continue)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return size * n;
  std::string name = line.substr(0, colon);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  resp->headers.emplace_back(trim(name), trim(line.substr(colon + 1)));
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
  auto* r = static_cast<Receiving*>(user);
  try {
    if (r->resp->headers.size() > 1000) {
      r->failure = CoreError::protocol("the answer has too many header lines");
      return 0;
    }
    return read_header(data, size, n, r->resp);
  } catch (...) {
    r->failure = CoreError::protocol("out of memory while reading the answer");
    return 0;
  }
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

}  // namespace

bool is_over_limit(const CoreError& error) { return error.payload().rfind(kOverLimitText, 0) == 0; }

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  std::optional<std::string> found;
  for (const auto& [k, v] : headers)
    if (k == name) found = v;
  return found;
}

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {
// libcurl is set up while the program starts, before any thread of ours runs;
// the call in HttpClient's constructor is then a no-op.
const bool kCurlReady = (http_global_init(), true);
}  // namespace

HttpClient::HttpClient(std::string ca_file) : ca_file_(std::move(ca_file)) {
  http_global_init();
  handle_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& req) {
  CURL* h = static_cast<CURL*>(handle_);
  if (!h) return CoreError::protocol("cannot make an HTTP client");
  // Reset drops the previous request's options but keeps idle connections.
  curl_easy_reset(h);
  HttpResponse resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // keys may hold "//", "." or ".."
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  // A stalled answer (under 1 byte/s for a minute) fails instead of hanging.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  Receiving receiving{h, &resp, req.receive, std::nullopt};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiving);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &receiving);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);  // bytes exactly as stored
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());

  SList headers;
  for (const auto& [k, v] : req.headers) headers.add(k + ": " + v);
  headers.add("Expect:");  // no 100-continue round trip before a body
  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  CURLcode rc = curl_easy_perform(h);
  // Never leave pointers to this call's locals in the handle.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  if (receiving.failure) return std::move(*receiving.failure);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return CoreError::protocol("error sending request for url (" + req.url + "): " + detail);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

}  // namespace wendrel::s3
