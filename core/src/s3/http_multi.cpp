/*
 * Drives several libcurl transfers from one thread through callbacks and poll. A started request
 * takes a free slot, and libcurl then reports through its callbacks which sockets to watch and
 * when its timer is due; these land in sockets_ and timer_. Each run waits on that state, passes
 * what happened to libcurl, and collects the transfers that ended, which frees their slots. The
 * caller therefore has to keep calling run for anything to progress, and can start new requests
 * between runs.
 */
#include "s3/http_multi.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "s3/http_call.h"

namespace wendrel::s3 {

HttpMulti::HttpMulti(std::size_t slots, std::string ca_file) : slots_(slots), ca_file_(std::move(ca_file)) {
  http_global_init();
  multi_ = curl_multi_init();
  if (!multi_) return;
  // One connection per request in flight, and no more kept idle.
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(slots));
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAXCONNECTS, static_cast<long>(slots));
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_SOCKETFUNCTION, &HttpMulti::on_socket);
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_TIMERFUNCTION, &HttpMulti::on_timer);
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_TIMERDATA, this);
  for (auto& s : slots_) {
    s.easy = curl_easy_init();
    if (!s.easy) {
      // A null multi_ makes valid() false and start and run refuse. Easy handles made so far stay
      // in slots_, where the destructor frees them.
      curl_multi_cleanup(static_cast<CURLM*>(multi_));
      multi_ = nullptr;
      return;
    }
  }
}

HttpMulti::~HttpMulti() {
  // Calls go first: removing a transfer and destroying its HttpCall both still use the easy
  // handle, and the multi handle must outlive the removal.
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
    // Built before the handle joins the multi, since its constructor resets the handle and sets
    // the options the transfer runs with.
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
      // Copied now because removing the handle from the multi invalidates msg.
      const CURLcode rc = msg->data.result;
      curl_multi_remove_handle(m, static_cast<CURL*>(s.easy));
      // finish still reads the status from the easy handle and moves the answer out, so the call
      // is destroyed afterwards.
      ended.push_back({s.tag, s.call->finish(rc)});
      s.call.reset();
      break;
    }
  }
}

int HttpMulti::on_socket(void* /*easy*/, int fd, int what, void* self, void* /*socket_data*/) {
  auto* m = static_cast<HttpMulti*>(self);
  try {
    if (what == CURL_POLL_REMOVE) {
      m->sockets_.erase(fd);
      return 0;
    }
    short events = 0;
    if ((what & CURL_POLL_IN) != 0) events |= POLLIN;
    if ((what & CURL_POLL_OUT) != 0) events |= POLLOUT;
    // Replaces the earlier interest in this descriptor; CURL_POLL_INOUT passes both tests above
    // and gives POLLIN | POLLOUT.
    m->sockets_[fd] = events;
    return 0;
  } catch (...) {
    return -1;  // libcurl fails the transfers of this socket
  }
}

int HttpMulti::on_timer(void* /*multi*/, long timeout_ms, void* self) {
  auto* m = static_cast<HttpMulti*>(self);
  // libcurl passes -1 to cancel its timer; 0 makes it due at once, so the next run acts on it
  // before polling.
  if (timeout_ms < 0) m->timer_.reset();
  else m->timer_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

Status HttpMulti::act(int fd, int events, std::vector<Ended>& ended) {
#ifdef TCP_QUICKACK
  // What arrived is acknowledged at once (see HttpCall::ack_now): a server
  // holding an answer's body until its head is acknowledged sends it now.
  if ((events & CURL_CSELECT_IN) != 0) {
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
#endif
  int still = 0;
  // May call on_socket and on_timer before it returns, so sockets_ and timer_ can change during
  // this call.
  const CURLMcode mc = curl_multi_socket_action(static_cast<CURLM*>(multi_), fd, events, &still);
  if (mc != CURLM_OK) return CoreError::protocol(std::string("HTTP transfer failed: ") + curl_multi_strerror(mc));
  collect(ended);
  return ok_status();
}

Result<std::vector<HttpMulti::Ended>> HttpMulti::run(std::chrono::milliseconds wait) {
  std::vector<Ended> ended;
  if (!multi_) return CoreError::protocol("cannot make an HTTP client");
  const auto deadline = Clock::now() + wait;
  // libcurl's timer first: a request just started is sent from it.
  auto timer_due = [this] { return timer_ && *timer_ <= Clock::now(); };
  if (timer_due()) {
    timer_.reset();  // the action may set it again
    WENDREL_TRY(act(CURL_SOCKET_TIMEOUT, 0, ended));
    if (!ended.empty()) return ended;
  }
  // Polls a copy, because act can add or erase entries in sockets_ while the loop below walks the
  // results.
  std::vector<pollfd> fds;
  fds.reserve(sockets_.size());
  for (const auto& [fd, events] : sockets_) fds.push_back({fd, events, 0});
  auto until = timer_ ? std::min(deadline, *timer_) : deadline;
  // Rounded up: with 0.4 ms left, rounding down would poll for 0 ms and return before the timer is
  // due. A time already past is clamped to 0 below, as a negative timeout would make poll wait
  // forever.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left, 0)));
  // A signal isn't a failure: n stays -1, the loop skips every socket, and the timer is still
  // checked.
  if (n < 0 && errno != EINTR) return CoreError::protocol(std::string("HTTP transfer failed: ") + std::strerror(errno));
  for (const pollfd& p : fds) {
    if (n <= 0 || p.revents == 0) continue;
    int events = 0;
    if ((p.revents & POLLIN) != 0) events |= CURL_CSELECT_IN;
    if ((p.revents & POLLOUT) != 0) events |= CURL_CSELECT_OUT;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) events |= CURL_CSELECT_ERR;
    WENDREL_TRY(act(p.fd, events, ended));
    // Handed back at once so its slot can start again; the other sockets
    // are still ready at the next call.
    if (!ended.empty()) return ended;
  }
  if (timer_due()) {
    timer_.reset();
    WENDREL_TRY(act(CURL_SOCKET_TIMEOUT, 0, ended));
  }
  return ended;
}

// These requests never appear in a run's result. Each handle leaves the multi before its call is
// destroyed, as the call owns the header list the transfer uses.
void HttpMulti::stop_all() {
  for (auto& s : slots_) {
    if (!s.call) continue;
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(s.easy));
    s.call.reset();
  }
}

}  // namespace wendrel::s3
