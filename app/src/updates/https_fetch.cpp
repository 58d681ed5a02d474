/*
 * Runs one blocking HTTPS GET and turns its outcome into a FetchResult. https_get sets up a curl
 * handle whose callbacks write straight into that result: on_header keeps the reason phrase and
 * on_body appends the body up to the caller's limit. A transport failure fills `error` and leaves
 * transport_ok false. An HTTP error such as 404 still counts as an answer, so callers have to look
 * at `status` as well; status_text puts it into words.
 */
#include "updates/https_fetch.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <array>
#include <memory>
#include <string_view>

#include "net/sigpipe.h"

namespace wendrel::app {
namespace {

// Handed to on_body through curl's user pointer; too_big lets https_get tell a stop at the limit
// from other write errors.
struct Sink {
  FetchResult* out;
  std::size_t max_bytes;
  bool too_big = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  // Tested before the append, so the body never exceeds max_bytes: with a limit of 10 and 8 bytes
  // held, a block of 2 fits and a block of 3 is refused.
  if (sink->out->body.size() + len > sink->max_bytes) {
    sink->too_big = true;
    // A count other than len makes curl end the transfer with a write error.
    return 0;
  }
  sink->out->body.append(data, len);
  return len;
}

// Curl passes the header lines of redirect answers here too, so each status line replaces the
// reason and the final answer's stays.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* out = static_cast<FetchResult*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found\r\n": the text after the code (none in HTTP/2).
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    std::string_view reason = sp2 == std::string_view::npos ? std::string_view() : line.substr(sp2 + 1);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
    out->reason = std::string(reason);
  }
  return size * n;
}

// Adds the file's certificates to the context's store, so the CAs already loaded there keep
// working.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(ssl_ctx), file->c_str(), nullptr) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

const char* standard_reason(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

FetchResult https_get(const std::string& url, const std::string& extra_ca_file, std::size_t max_bytes) {
  // A peer that closes mid-write must not end the program.
  ignore_sigpipe();
  // Initialised once per process; a failure is remembered and makes each later call fail too.
  static const bool global = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  FetchResult out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(global ? curl_easy_init() : nullptr, curl_easy_cleanup);
  if (!curl) {
    out.error = "could not start an HTTPS request";
    return out;
  }
  CURL* h = curl.get();
  Sink sink{&out, max_bytes};
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer ends: below 1 byte/s for 60 s.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &out);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
  if (!extra_ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_ca_file);
  }
  CURLcode rc = curl_easy_perform(h);
  // Comes before the rc test, which would otherwise report the limit as curl's general write
  // error.
  if (sink.too_big) {
    out.error = "the answer is larger than expected";
    return out;
  }
  if (rc != CURLE_OK) {
    // Curl may leave the buffer empty, and then the code's generic text is used.
    out.error = errbuf[0] != '\0' ? std::string(errbuf.data()) : std::string(curl_easy_strerror(rc));
    return out;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  out.transport_ok = true;
  return out;
}

std::string status_text(const FetchResult& r) {
  std::string reason = r.reason.empty() ? standard_reason(r.status) : r.reason;
  std::string text = std::to_string(r.status);
  if (!reason.empty()) text += " " + reason;
  return text;
}

}  // namespace wendrel::app
