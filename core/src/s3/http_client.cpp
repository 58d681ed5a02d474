#include "s3/http_client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cctype>
#include <mutex>

#include "s3/http_call.h"

namespace wendrel::s3 {
namespace {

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

// A body arrives in pieces of up to this many bytes: fewer calls into the
// sink (and writes to disk) than libcurl's 16 KiB default.
constexpr long kReceiveBuffer = 512L * 1024;

}  // namespace

// Returning anything but size * n makes libcurl stop with a write error; no
// exception may leave here into libcurl's C frames.
size_t HttpCall::on_body(char* data, size_t size, size_t n, void* user) noexcept {
  auto* c = static_cast<HttpCall*>(user);
  const size_t len = size * n;
  try {
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(c->handle_), CURLINFO_RESPONSE_CODE, &status);
    const bool success = status >= 200 && status <= 299;
    if (success && c->target_.sink) {
      if (!c->begun_) {
        c->begun_ = true;
        c->resp_.status = status;
        if (auto st = c->target_.sink->begin(status, c->resp_); !st.ok()) {
          c->failure_ = std::move(st).error();
          return 0;
        }
      }
      if (auto st = c->target_.sink->write(data, len); !st.ok()) {
        c->failure_ = std::move(st).error();
        return 0;
      }
      return len;
    }
    const size_t limit = success ? c->target_.limit : kErrorBodyLimit;
    if (c->resp_.body.size() + len > limit) {
      c->failure_ = CoreError::protocol(std::string(kOverLimitText) + " (HTTP " + std::to_string(status) +
                                        ", more than " + std::to_string(limit) + " bytes)");
      return 0;
    }
    c->resp_.body.append(data, len);
    return len;
  } catch (...) {
    c->failure_ = CoreError::protocol("out of memory while reading the answer");
    return 0;
  }
}

size_t HttpCall::on_header(char* data, size_t size, size_t n, void* user) noexcept {
  auto* c = static_cast<HttpCall*>(user);
  if (size * n >= 5 && std::char_traits<char>::compare(data, "HTTP/", 5) == 0) c->ack_now();
  try {
    if (c->resp_.headers.size() > 1000) {
      c->failure_ = CoreError::protocol("the answer has too many header lines");
      return 0;
    }
    return read_header(data, size, n, &c->resp_);
  } catch (...) {
    c->failure_ = CoreError::protocol("out of memory while reading the answer");
    return 0;
  }
}

// A server that writes an answer's head and body apart, with Nagle's
// algorithm on (radosgw does), holds the body until the head is
// acknowledged, and a receiver that delays its ACK makes every small object
// wait out the delayed-ACK timer (40 ms). Once the head is in, the ACK goes
// at once; the kernel sends one already pending right away.
void HttpCall::ack_now() const {
#ifdef TCP_QUICKACK
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
    return;
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
}

HttpCall::HttpCall(void* handle, const HttpRequest& req, const std::string& ca_file)
    : handle_(handle), url_(req.url), target_(req.receive) {
  CURL* h = static_cast<CURL*>(handle_);
  // Reset drops the previous request's options but keeps idle connections.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // keys may hold "//", "." or ".."
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  // A stalled answer (under 1 byte/s for a minute) fails instead of hanging.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);  // bytes exactly as stored
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());

  curl_slist* list = nullptr;
  for (const auto& [k, v] : req.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip before a body
  headers_ = list;
  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
}

HttpCall::~HttpCall() {
  CURL* h = static_cast<CURL*>(handle_);
  // Never leave pointers to this call in the handle.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

Result<HttpResponse> HttpCall::finish(int code) {
  const auto rc = static_cast<CURLcode>(code);
  if (failure_) return std::move(*failure_);
  if (rc != CURLE_OK) {
    std::string detail = errbuf_[0] ? errbuf_ : curl_easy_strerror(rc);
    return CoreError::protocol("error sending request for url (" + url_ + "): " + detail);
  }
  curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_RESPONSE_CODE, &resp_.status);
  return std::move(resp_);
}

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
  if (!handle_) return CoreError::protocol("cannot make an HTTP client");
  HttpCall call(handle_, req, ca_file_);
  const CURLcode rc = curl_easy_perform(static_cast<CURL*>(handle_));
  return call.finish(rc);
}

}  // namespace wendrel::s3
