#include "s3/http_multi.h"

#include <curl/curl.h>

#include "s3/http_call.h"

namespace wendrel::s3 {

HttpMulti::HttpMulti(std::size_t slots, std::string ca_file) : slots_(slots), ca_file_(std::move(ca_file)) {
  http_global_init();
  multi_ = curl_multi_init();
  if (!multi_) return;
  // One connection per request in flight, and no more kept idle.
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(slots));
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAXCONNECTS, static_cast<long>(slots));
  for (auto& s : slots_) {
    s.easy = curl_easy_init();
    if (!s.easy) {
      curl_multi_cleanup(static_cast<CURLM*>(multi_));
      multi_ = nullptr;
      return;
    }
  }
}

HttpMulti::~HttpMulti() {
  stop_all();
  for (auto& s : slots_)
    if (s.easy) curl_easy_cleanup(static_cast<CURL*>(s.easy));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

bool HttpMulti::has_free_slot() const {
  for (const auto& s : slots_)
    if (!s.call) return true;
  return false;
}

std::size_t HttpMulti::running() const {
  std::size_t n = 0;
  for (const auto& s : slots_) n += s.call != nullptr;
  return n;
}

Status HttpMulti::start(std::size_t tag, const HttpRequest& req) {
  if (!multi_) return CoreError::protocol("cannot make an HTTP client");
  for (auto& s : slots_) {
    if (s.call) continue;
    s.call = std::make_unique<HttpCall>(s.easy, req, ca_file_);
    s.tag = tag;
    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(s.easy)) != CURLM_OK) {
      s.call.reset();
      return CoreError::protocol("cannot start an HTTP request");
    }
    return ok_status();
  }
  return CoreError::protocol("no free HTTP slot");
}

void HttpMulti::collect(std::vector<Ended>& ended) {
  auto* m = static_cast<CURLM*>(multi_);
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    for (auto& s : slots_) {
      if (s.easy != msg->easy_handle || !s.call) continue;
      const CURLcode rc = msg->data.result;
      curl_multi_remove_handle(m, static_cast<CURL*>(s.easy));
      ended.push_back({s.tag, s.call->finish(rc)});
      s.call.reset();
      break;
    }
  }
}

Result<std::vector<HttpMulti::Ended>> HttpMulti::run(std::chrono::milliseconds wait) {
  auto* m = static_cast<CURLM*>(multi_);
  std::vector<Ended> ended;
  if (!m) return CoreError::protocol("cannot make an HTTP client");
  int still = 0;
  CURLMcode mc = curl_multi_perform(m, &still);
  if (mc == CURLM_OK) collect(ended);
  // Waits for the network only when nothing ended yet: a request that just
  // ended is handed back at once.
  if (mc == CURLM_OK && ended.empty()) {
    mc = curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (mc == CURLM_OK) mc = curl_multi_perform(m, &still);
    if (mc == CURLM_OK) collect(ended);
  }
  if (mc != CURLM_OK) return CoreError::protocol(std::string("HTTP transfer failed: ") + curl_multi_strerror(mc));
  return ended;
}

void HttpMulti::stop_all() {
  for (auto& s : slots_) {
    if (!s.call) continue;
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(s.easy));
    s.call.reset();
  }
}

}  // namespace wendrel::s3
