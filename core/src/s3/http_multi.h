#pragma once
// Several requests in flight at once on libcurl's multi interface, all on
// one thread: a fixed number of easy handles whose connections the multi
// handle keeps and reuses between requests. The sockets are served one at a
// time (libcurl's socket interface), so a request that ends is handed back
// as soon as its own last bytes are read, not after every other socket has
// been drained too; its slot starts the next request that much sooner.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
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
  using Clock = std::chrono::steady_clock;
  // Hands the requests libcurl reports as ended over to `ended`.
  void collect(std::vector<Ended>& ended);
  // One libcurl socket action (a socket's events, or its timer), then collect.
  Status act(int fd, int events, std::vector<Ended>& ended);
  // libcurl's socket and timer callbacks: what to wait for, and until when.
  static int on_socket(void* easy, int fd, int what, void* self, void* socket_data);
  static int on_timer(void* multi, long timeout_ms, void* self);

  void* multi_ = nullptr;                   // CURLM*
  std::map<int, short> sockets_;            // descriptor -> the poll events libcurl waits for
  std::optional<Clock::time_point> timer_;  // when libcurl wants its timer action
  std::vector<Slot> slots_;
  std::string ca_file_;
};

}  // namespace wendrel::s3
