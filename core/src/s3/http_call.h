#pragma once
// One request set up on a libcurl easy handle, shared by the one-at-a-time
// client and the multi runner: every option, the body and header callbacks,
// and the answer they collect. It points into itself from libcurl's
// callbacks, so it never moves.

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"
#include "s3/http_client.h"

namespace wendrel::s3 {

class HttpCall {
 public:
  // Resets the handle (idle connections stay with it or its multi) and sets
  // every option for req. req.body and req.receive.sink must outlive the call.
  HttpCall(void* handle, const HttpRequest& req, const std::string& ca_file);
  // Leaves no pointer into this call in the handle.
  ~HttpCall();
  HttpCall(const HttpCall&) = delete;
  HttpCall& operator=(const HttpCall&) = delete;

  void* handle() const { return handle_; }
  // The answer once libcurl has ended the transfer with this code (CURLcode).
  Result<HttpResponse> finish(int code);

 private:
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) noexcept;
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) noexcept;
  // Acknowledges what the connection received at once (TCP_QUICKACK).
  void ack_now() const;

  void* handle_;
  std::string url_;
  void* headers_ = nullptr;  // curl_slist*
  char errbuf_[256] = {0};   // CURL_ERROR_SIZE
  HttpResponse resp_;
  BodyTarget target_;
  bool begun_ = false;                // the sink has seen the answer's head
  std::optional<CoreError> failure_;  // why a callback stopped the transfer
};

}  // namespace wendrel::s3
