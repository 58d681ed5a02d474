/*
 * Runs an SFTP subsystem on a non-blocking libssh2 session and turns its "try again" answers into
 * bounded waits. start brings the subsystem up; later calls go through the retry templates, which
 * use waited_out or wait_socket between attempts. Once waited_out sets stalled_, retry and
 * retry_ptr give up at once and the error methods report a lost connection. Handles whose close
 * timed out gather in unclosed_ until the destructor, which tries them again, shuts the subsystem
 * down and puts the session back into blocking mode.
 */
#include "sftp/sftp_channel.h"

#include <poll.h>

#include <algorithm>
#include <string>

#include "sftp/sftp_status.h"

namespace wendrel {

namespace {

// The blocking time-out left on the session for the final free.
constexpr long kFreeTimeoutMs = 2000;

}  // namespace

// No channel object exists yet, so this loop does by hand what retry_ptr does later: one libssh2
// call under the lock, then a poll without it. Both failure paths put the session back into
// blocking mode before they return.
Result<std::shared_ptr<SftpChannel>> SftpChannel::start(std::shared_ptr<SshSession> session,
                                                        std::chrono::milliseconds limit) {
  LIBSSH2_SFTP* sftp = nullptr;
  // The exchange is a few small packets: a server that sends nothing for the
  // stall limit while it starts is taken as lost, never waited on forever.
  auto moved = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(session->mutex());
    libssh2_session_set_blocking(session->raw(), 0);
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(session->mutex());
      sftp = libssh2_sftp_init(session->raw());
      if (sftp) break;
      // A null result with EAGAIN means the start is only part-way; calling libssh2_sftp_init
      // again carries it on.
      if (libssh2_session_last_errno(session->raw()) != LIBSSH2_ERROR_EAGAIN) {
        std::string text;
        // The text is fetched under the same lock as the failed call, so no other user of the
        // session can replace it first.
        session->last_error_locked(text);
        libssh2_session_set_blocking(session->raw(), 1);
        return CoreError::protocol(text);
      }
    }
    pollfd p{session->fd(), 0, 0};
    {
      std::lock_guard<std::mutex> guard(session->mutex());
      const int dirs = libssh2_session_block_directions(session->raw());
      if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
      if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
    }
    if (!p.events) p.events = POLLIN;
    // The deadline slides with each sign of life. With a limit of 60000 ms and a socket last ready
    // 59500 ms ago, 500 ms are left, and the poll below waits no longer than that.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(moved + limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::lock_guard<std::mutex> guard(session->mutex());
      // Freeing the session on this silent link may wait only briefly.
      libssh2_session_set_timeout(session->raw(), kFreeTimeoutMs);
      libssh2_session_set_blocking(session->raw(), 1);
      return CoreError::connection("no answer from the server's SFTP subsystem for " +
                                   std::to_string(limit.count() / 1000) + " s; the connection is taken as lost");
    }
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) > 0)
      moved = std::chrono::steady_clock::now();
  }
  return std::shared_ptr<SftpChannel>(new SftpChannel(std::move(session), sftp));
}

// Runs when the last owner lets go, so unclosed_ is read without its mutex. It uses retry_for
// because retry would give up at once on a stalled channel, without making the call. Handles are
// closed before the shutdown, while the subsystem they belong to still exists.
SftpChannel::~SftpChannel() {
  // Handles whose close gave up get one more chance; one still open after
  // that is left to the session's end, which closes it on the server.
  for (LIBSSH2_SFTP_HANDLE* h : unclosed_)
    (void)retry_for(kReleaseWait, [&](LIBSSH2_SFTP*) { return libssh2_sftp_close_handle(h); });
  // When the wait runs out, the session's free releases what is left.
  (void)retry_for(kReleaseWait, [](LIBSSH2_SFTP* s) { return libssh2_sftp_shutdown(s); });
  std::lock_guard<std::mutex> guard(session_->mutex());
  libssh2_session_set_timeout(session_->raw(), kFreeTimeoutMs);
  libssh2_session_set_blocking(session_->raw(), 1);
}

// True means "try the call again", even if this wait saw nothing; only a used-up limit gives
// false. With a limit of 60000 ms, `moved` 59900 ms ago and at_most 250 ms, it waits up to 100 ms;
// if the socket stays silent, the next call marks the channel stalled.
bool SftpChannel::waited_out(std::chrono::steady_clock::time_point& moved,
                             std::optional<std::chrono::milliseconds> at_most) {
  const auto now = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(stall_limit_ms_.load());
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(moved + limit - now);
  if (left.count() <= 0) {
    stalled_ = true;
    return false;
  }
  if (wait_socket(at_most ? std::min(left, *at_most) : left)) moved = std::chrono::steady_clock::now();
  return true;
}

CoreError SftpChannel::error(int rc, ErrorKind kind) {
  // Both conditions count: a time-out reported by libssh2 itself, without a stall, takes the
  // ordinary path below.
  if (stalled_ && rc == LIBSSH2_ERROR_TIMEOUT)
    return CoreError::connection("no data from the server for " + std::to_string(stall_limit_ms_.load() / 1000) +
                                 " s; the connection is taken as lost");
  // error_text and reason_of each take the session's mutex, which is not recursive, so it must not
  // be held here.
  std::string text = error_text(rc);
  const ErrorReason reason = reason_of(rc);
  CoreError err = kind == ErrorKind::Io ? CoreError::io_message(std::move(text)).with_reason(reason)
                                        : CoreError::protocol(std::move(text)).with_reason(reason);
  // The SFTP status belongs to this failure only under this code; with another code it could be
  // left over from an earlier request.
  if (rc != LIBSSH2_ERROR_SFTP_PROTOCOL) return err;
  unsigned long status;
  {
    std::lock_guard<std::mutex> guard(session_->mutex());
    status = libssh2_sftp_last_error(sftp_);
  }
  if (status == LIBSSH2_FX_OK) return err;
  return std::move(err).with_code(sftp_status_code(status));
}

CoreError SftpChannel::last_error(ErrorKind kind) {
  // After a stall the session's last error may still be EAGAIN, which would hide the real cause,
  // so the time-out code is put in its place.
  if (stalled_) return error(LIBSSH2_ERROR_TIMEOUT, kind);
  int rc;
  {
    std::lock_guard<std::mutex> guard(session_->mutex());
    rc = libssh2_session_last_errno(session_->raw());
  }
  return error(rc, kind);
}

ErrorReason SftpChannel::reason_of(int rc) {
  if (rc == LIBSSH2_ERROR_TIMEOUT) return ErrorReason::Timeout;
  if (rc != LIBSSH2_ERROR_SFTP_PROTOCOL) return ErrorReason::Other;
  std::lock_guard<std::mutex> guard(session_->mutex());
  return sftp_status_reason(libssh2_sftp_last_error(sftp_));
}

// The directions are read under the lock, but the poll runs without it, so other threads can use
// the session meanwhile. A hang-up or socket error also counts as ready; the next libssh2 call
// then meets it.
bool SftpChannel::wait_socket(std::optional<std::chrono::milliseconds> limit) {
  pollfd p{session_->fd(), 0, 0};
  {
    std::lock_guard<std::mutex> guard(session_->mutex());
    const int dirs = libssh2_session_block_directions(session_->raw());
    if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
    if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
  }
  if (!p.events) p.events = POLLIN;
  // Wake at least once a second and ask libssh2 again; poll is level
  // triggered, so this only bounds a wait, it never misses data.
  int ms = 1000;
  // A limit of 250 ms gives 250 and one of 5000 gives 1000. A negative one becomes 0 below,
  // because poll takes a negative time-out as "wait forever".
  if (limit && limit->count() < ms) ms = static_cast<int>(limit->count());
  return ::poll(&p, 1, ms < 0 ? 0 : ms) > 0;
}

std::string SftpChannel::error_text(int rc) {
  std::lock_guard<std::mutex> guard(session_->mutex());
  if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
    const unsigned long status = libssh2_sftp_last_error(sftp_);
    if (status != LIBSSH2_FX_OK) return sftp_status_error_text(status);
  }
  char* msg = nullptr;
  int len = 0;
  // The last argument 0 leaves the message in memory the session owns, so it is copied into a
  // string before the lock is released.
  libssh2_session_last_error(session_->raw(), &msg, &len, 0);
  return ssh_session_error_text(rc, msg ? std::string(msg, static_cast<size_t>(len)) : std::string());
}

int SftpHandle::close() {
  if (!handle_) return 0;
  // The member is cleared before the close, so a second close() or the destructor finds null and
  // cannot close the same handle twice.
  LIBSSH2_SFTP_HANDLE* h = std::exchange(handle_, nullptr);
  const int rc =
      channel_->retry_for(SftpChannel::kReleaseWait, [&](LIBSSH2_SFTP*) { return libssh2_sftp_close_handle(h); });
  // EAGAIN means the close did not finish and libssh2 still holds the handle; other results are
  // just returned.
  if (rc == LIBSSH2_ERROR_EAGAIN) channel_->keep_unclosed(h);
  return rc;
}

// The list has its own mutex, so adding a handle never waits for a libssh2 call on the session.
void SftpChannel::keep_unclosed(LIBSSH2_SFTP_HANDLE* handle) {
  std::lock_guard<std::mutex> guard(unclosed_mutex_);
  unclosed_.push_back(handle);
}

Result<SftpHandle> sftp_open(const std::shared_ptr<SftpChannel>& channel, const std::string& path, unsigned long flags,
                             long mode, int open_type) {
  // The path is checked before anything is sent, so a refused one costs no round trip and leaves
  // the channel as it was.
  if (auto err = nul_path_error(path)) return *err;
  LIBSSH2_SFTP_HANDLE* h = channel->retry_ptr([&](LIBSSH2_SFTP* sftp) {
    return libssh2_sftp_open_ex(sftp, path.data(), static_cast<unsigned int>(path.size()), flags, mode, open_type);
  });
  if (!h) return channel->last_error();
  return SftpHandle(channel, h);
}

std::optional<CoreError> nul_path_error(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  // The code and text are passed in directly, so this needs neither a session nor its lock.
  return CoreError::protocol(ssh_session_error_text(LIBSSH2_ERROR_INVAL, kNulInPathText));
}

}  // namespace wendrel
