#pragma once
// SshSession: one libssh2 session and the TCP connection it runs on, shared
// by reference count with everything made from it (SFTP channel and files,
// command channels, agent, known-hosts collection, direct-tcpip channel).
// Every libssh2 call on the session, or on an object made from it, is made
// while holding the session's lock, for that one call only.

#include <libssh2.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "net/socket.h"

namespace wendrel {

// A failure reported by the SSH library: a session-level libssh2 error code
// (negative) with libssh2's message. (SFTP statuses are sftp/sftp_status.h.)
struct SshError {
  long code = 0;
  std::string message;

  static SshError session(int code, std::string message) { return {code, std::move(message)}; }
  // The session's last error; the caller holds the session's lock.
  static SshError last_of(LIBSSH2_SESSION* session);
  // "[Session(n)] msg".
  std::string text() const;
  bool operator==(const SshError&) const = default;
};

// libssh2's message for data holding a NUL that it cannot pass on as a string.
inline constexpr const char* kNulByteMessage = "provided data contained a nul byte and could not be used as as string";

class SshSession {
 public:
  // Creates the libssh2 session object on a connected socket (blocking mode).
  // Failure: Connection with the "[Session(n)] msg" text; the socket closes.
  static Result<std::shared_ptr<SshSession>> create(Socket socket);
  // Frees the session without a disconnect message and closes the socket.
  ~SshSession();
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  LIBSSH2_SESSION* raw() const { return session_; }
  int fd() const { return socket_.fd(); }
  std::mutex& mutex() { return mutex_; }

  // Runs one libssh2 call under the session's lock: s.call([&](LIBSSH2_SESSION* h) { ... }).
  template <class F>
  auto call(F&& f) {
    std::lock_guard<std::mutex> guard(mutex_);
    return f(session_);
  }

  // Whether the login answered keyboard-interactive prompts (here or on the
  // jump host it runs through). The answers may have been good once only (a
  // one-time code), so another connection must not send them again. Set
  // while connecting, before the session is shared.
  bool prompted_login() const { return prompted_login_; }
  void mark_prompted_login() { prompted_login_ = true; }

  // The session's last error (takes the lock).
  SshError last_error();
  // The session's last error as "[Session(n)] msg" (takes the lock).
  std::string last_error_text();
  // The same, with the code; the caller already holds the lock.
  int last_error_locked(std::string& text) const;

 private:
  SshSession(LIBSSH2_SESSION* session, Socket socket) : session_(session), socket_(std::move(socket)) {}

  LIBSSH2_SESSION* session_;
  Socket socket_;
  std::mutex mutex_;
  bool prompted_login_ = false;
};

}  // namespace wendrel
