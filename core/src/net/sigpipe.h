#pragma once
// SIGPIPE: libssh2, OpenSSL and our own sockets write to peers that may have
// closed, and such a write must fail with EPIPE instead of ending the
// program. Two layers: the signal is ignored process-wide once a connection
// is made, and a write that cannot pass MSG_NOSIGNAL (OpenSSL writes with
// plain write(2)) runs under a SigpipeGuard, which also covers a host
// program that sets SIGPIPE back to its default.

#include <signal.h>

#include <ctime>

namespace wendrel {

// Sets SIGPIPE to ignored, once per process (later calls do nothing).
void ignore_sigpipe();

// Blocks SIGPIPE in this thread while the guard lives; one raised meanwhile
// is consumed before the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

}  // namespace wendrel
