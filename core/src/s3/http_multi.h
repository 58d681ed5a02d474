#pragma once
// Several requests in flight at once on libcurl's multi interface, all on
// one thread: a fixed number of easy handles whose connections the multi
// handle keeps and reuses between requests.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "s3/http_client.h"

namespace wendrel::s3 {

class HttpCall;

class HttpMulti {
 public:
  // slots: the most requests in flight; ca_file as HttpClient.
  HttpMulti(std::size_t slots, std::string ca_file);
  ~HttpMulti();
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;

  bool valid() const { return multi_ != nullptr; }
  bool has_free_slot() const;
  std::size_t running() const;

  // Starts req under the caller's tag; req.body and req.receive.sink must
  // stay alive until it ends. Fails when no slot is free.
  Status start(std::size_t tag, const HttpRequest& req);

  struct Ended {
    std::size_t tag;
    Result<HttpResponse> result;  // as HttpClient::perform answers
  };
  // Moves data for at most about `wait` and returns the requests that ended
  // meanwhile (possibly none). An error only when libcurl itself fails.
  Result<std::vector<Ended>> run(std::chrono::milliseconds wait);
  // Drops every request still in flight (their connections are closed).
  void stop_all();

 private:
  struct Slot {
    void* easy = nullptr;  // CURL*
    std::unique_ptr<HttpCall> call;
    std::size_t tag = 0;
  };
  // Hands the requests libcurl reports as ended over to `ended`.
  void collect(std::vector<Ended>& ended);

  void* multi_ = nullptr;  // CURLM*
  std::vector<Slot> slots_;
  std::string ca_file_;
};

}  // namespace wendrel::s3
