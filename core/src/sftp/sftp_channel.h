#pragma once
// SftpChannel: the SFTP subsystem on one SSH session, shared by the
// transport and every file or folder handle opened on it.
//
// The session runs in libssh2's non-blocking mode while an SFTP channel is
// on it: each libssh2 call is made under the session's lock, and when it
// would block the lock is released while we wait for the socket. So the lock
// is held for one call at a time, never across a wait on the network, and
// several SFTP requests can be in flight at once underneath one call.

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "ssh/ssh_session.h"

namespace wendrel {

class SftpChannel {
 public:
  // Starts the SFTP subsystem and switches the session to non-blocking mode.
  // Failure: Protocol with the "[Session(n)] msg" text; Connection when the
  // server sends nothing for `limit` while the subsystem starts.
  static Result<std::shared_ptr<SftpChannel>> start(std::shared_ptr<SshSession> session,
                                                    std::chrono::milliseconds limit = kDefaultStallLimit);
  // Shuts the subsystem down (a bounded wait) and hands the session back in
  // blocking mode with a short time-out, so freeing it cannot hang.
  ~SftpChannel();
  SftpChannel(const SftpChannel&) = delete;
  SftpChannel& operator=(const SftpChannel&) = delete;

  SshSession& session() { return *session_; }
  LIBSSH2_SFTP* raw() const { return sftp_; }

  // Runs f(sftp) under the session's lock until it no longer answers
  // LIBSSH2_ERROR_EAGAIN, waiting for the socket between attempts without the
  // lock. f returns a libssh2 status code (int or ssize_t). When the socket
  // stays silent for the stall limit (nothing arrives, nothing can be sent)
  // it gives up with LIBSSH2_ERROR_TIMEOUT; the channel is dead from then on
  // (a request was left half done), so later calls give up at once.
  template <class F>
  auto retry(F&& f) {
    using Rc = decltype(f(sftp_));
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
      if (stalled_) return static_cast<Rc>(LIBSSH2_ERROR_TIMEOUT);
      {
        std::lock_guard<std::mutex> guard(session_->mutex());
        auto rc = f(sftp_);
        if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
      }
      if (!waited_out(moved)) return static_cast<Rc>(LIBSSH2_ERROR_TIMEOUT);
    }
  }

  // The same for releasing things on a server that may have stopped: gives
  // up once the socket has stayed silent for `silence`, or once the stall
  // limit has passed in all, and answers EAGAIN then. A server still sending
  // (the answers to reads in flight ahead of a close) is waited on.
  template <class F>
  auto retry_for(std::chrono::milliseconds silence, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    const auto last = start + std::max(silence, stall_limit());
    auto moved = start;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(session_->mutex());
        auto rc = f(sftp_);
        if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
      }
      const auto now = std::chrono::steady_clock::now();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(moved + silence, last) - now);
      if (left.count() <= 0) return static_cast<decltype(f(sftp_))>(LIBSSH2_ERROR_EAGAIN);
      if (wait_socket(left)) moved = std::chrono::steady_clock::now();
    }
  }

  // Keeps a handle whose close gave up, so the channel can try once more
  // before it shuts down: libssh2 frees a handle only when it is closed.
  void keep_unclosed(LIBSSH2_SFTP_HANDLE* handle);

  // The same for calls that return a pointer: nullptr with the session's last
  // error EAGAIN means try again. A stall gives nullptr (last_error() then
  // tells it).
  template <class F>
  auto retry_ptr(F&& f) {
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
      if (stalled_) return static_cast<decltype(f(sftp_))>(nullptr);
      {
        std::lock_guard<std::mutex> guard(session_->mutex());
        auto* p = f(sftp_);
        if (p || libssh2_session_last_errno(session_->raw()) != LIBSSH2_ERROR_EAGAIN) return p;
      }
      if (!waited_out(moved)) return static_cast<decltype(f(sftp_))>(nullptr);
    }
  }

  // How long the socket may stay silent inside one call before the
  // connection counts as lost (60 s unless set).
  void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ms_ = limit.count(); }
  // Whether a call gave up on a silent connection.
  bool stalled() const { return stalled_; }

  // The error of a failed call: Connection after a stall, else `kind` with
  // error_text(rc).
  CoreError error(int rc, ErrorKind kind = ErrorKind::Protocol);
  // The same for a failed pointer-returning call.
  CoreError last_error(ErrorKind kind = ErrorKind::Protocol);

  // The "[SFTP(n)] text" of the last SFTP status when rc is the SFTP protocol
  // code and the server sent a status, else "[Session(rc)] message".
  std::string error_text(int rc);
  // The reason of a failure code: the SFTP status's, a time-out, else Other.
  ErrorReason reason_of(int rc);

  // How long the socket may stay silent inside one call unless set otherwise.
  static constexpr std::chrono::milliseconds kDefaultStallLimit{60000};

  // How long releasing a handle or channel may wait on the server.
  static constexpr std::chrono::milliseconds kReleaseWait{2000};

  // Waits until the socket is ready in the directions libssh2 is blocked on
  // (at most `limit`, else at most a second); answers whether it became ready.
  bool wait_socket(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // One wait for the socket (at most `at_most` when given): false once it
  // has stayed silent for the stall limit since `moved` (which a ready
  // socket moves on); the channel then counts as stalled.
  bool waited_out(std::chrono::steady_clock::time_point& moved,
                  std::optional<std::chrono::milliseconds> at_most = std::nullopt);
  std::chrono::milliseconds stall_limit() const { return std::chrono::milliseconds(stall_limit_ms_.load()); }

 private:
  SftpChannel(std::shared_ptr<SshSession> session, LIBSSH2_SFTP* sftp) : session_(std::move(session)), sftp_(sftp) {}

  std::shared_ptr<SshSession> session_;
  LIBSSH2_SFTP* sftp_;
  std::atomic<long long> stall_limit_ms_{kDefaultStallLimit.count()};
  std::atomic<bool> stalled_{false};
  std::mutex unclosed_mutex_;
  std::vector<LIBSSH2_SFTP_HANDLE*> unclosed_;
};

// An open remote file or folder; keeps its channel alive and closes itself.
class SftpHandle {
 public:
  SftpHandle() = default;
  SftpHandle(std::shared_ptr<SftpChannel> channel, LIBSSH2_SFTP_HANDLE* handle)
      : channel_(std::move(channel)), handle_(handle) {}
  ~SftpHandle() { (void)close(); }
  SftpHandle(SftpHandle&& o) noexcept : channel_(std::move(o.channel_)), handle_(std::exchange(o.handle_, nullptr)) {}
  SftpHandle& operator=(SftpHandle&&) = delete;
  SftpHandle(const SftpHandle&) = delete;
  SftpHandle& operator=(const SftpHandle&) = delete;

  LIBSSH2_SFTP_HANDLE* raw() const { return handle_; }
  SftpChannel& channel() { return *channel_; }
  // Closes the handle on the server; the libssh2 code (0 when closed before).
  int close();

 private:
  std::shared_ptr<SftpChannel> channel_;
  LIBSSH2_SFTP_HANDLE* handle_ = nullptr;
};

// Opens a remote path (a file with the given flags, or a folder when
// open_type is LIBSSH2_SFTP_OPENDIR). Failure: Protocol.
Result<SftpHandle> sftp_open(const std::shared_ptr<SftpChannel>& channel, const std::string& path, unsigned long flags,
                             long mode, int open_type = LIBSSH2_SFTP_OPENFILE);

// The error of a path holding a NUL character, which no SFTP request can carry.
inline constexpr const char* kNulInPathText = "provided data contained a nul byte and could not be used as as string";
// Protocol "[Session(-34)] ..." when the text holds a NUL character.
std::optional<CoreError> nul_path_error(std::string_view path);

}  // namespace wendrel
