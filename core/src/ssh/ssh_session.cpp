/*
 * Creates and frees libssh2 sessions and turns their last error into a code and text. One
 * SshSession owns both the raw session and its socket. last_error and last_error_text take the
 * mutex themselves, while last_of and last_error_locked rely on the caller holding it.
 */
#include "ssh/ssh_session.h"

#include <atomic>

namespace wendrel {

namespace {

// libssh2_init once per process, before the first session.
void init_libssh2_once() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

}  // namespace

Result<std::shared_ptr<SshSession>> SshSession::create(Socket socket) {
  init_libssh2_once();
  LIBSSH2_SESSION* s = libssh2_session_init();
  if (!s) return CoreError::connection(ssh_session_error_text(LIBSSH2_ERROR_ALLOC, "unable to create the SSH session"));
  libssh2_session_set_blocking(s, 1);
  return std::shared_ptr<SshSession>(new SshSession(s, std::move(socket)));
}

SshSession::~SshSession() {
  // Runs before the members are destroyed, so socket_ is still open here.
  if (session_) libssh2_session_free(session_);
}

int SshSession::last_error_locked(std::string& text) const {
  char* msg = nullptr;
  int len = 0;
  int code = libssh2_session_last_error(session_, &msg, &len, 0);
  text = ssh_session_error_text(code, msg ? std::string(msg, static_cast<size_t>(len)) : std::string());
  return code;
}

SshError SshError::last_of(LIBSSH2_SESSION* session) {
  char* msg = nullptr;
  int len = 0;
  // The final 0 leaves the message in libssh2's memory, so it is copied at once.
  const int code = libssh2_session_last_error(session, &msg, &len, 0);
  return SshError::session(code, msg && len > 0 ? std::string(msg, static_cast<size_t>(len)) : std::string());
}

std::string SshError::text() const { return ssh_session_error_text(static_cast<int>(code), message); }

SshError SshSession::last_error() {
  // The mutex is not recursive: calling this from inside call() would deadlock.
  std::lock_guard<std::mutex> guard(mutex_);
  return SshError::last_of(session_);
}

std::string SshSession::last_error_text() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string text;
  last_error_locked(text);
  return text;
}

}  // namespace wendrel
