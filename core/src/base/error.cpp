/*
 * Turns failure codes into CoreError values and errors into display text. An errno value passes
 * through io_errno and io_os, which join its system message to the reason errno_reason finds for
 * it. Other errors start with the reason of their kind, and format_core_error puts the kind's
 * wording before the payload.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace wendrel {

namespace {

std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the message pointer (which may not be buf).
  const char* msg = strerror_r(code, buf, sizeof buf);
  // The code stays in the text beside the system's words: ENOENT on Linux gives "No such file or
  // directory (os error 2)".
  return trim_right(msg) + " (os error " + std::to_string(code) + ")";
}

// The CoreError constructor calls this, so an error has a reason from the start. Connection, Io
// and Protocol say nothing about the cause and get Other until with_reason replaces it.
ErrorReason default_reason(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Auth: return ErrorReason::AuthFailed;
    case ErrorKind::NotImplemented: return ErrorReason::Unsupported;
    case ErrorKind::Cancelled: return ErrorReason::Cancelled;
    case ErrorKind::UnknownHostKey:
    case ErrorKind::HostKeyMismatch: return ErrorReason::HostKey;
    default: return ErrorReason::Other;
  }
}

const char* reason_name(ErrorReason reason) {
  switch (reason) {
    case ErrorReason::Other: return "Other";
    case ErrorReason::NotFound: return "NotFound";
    case ErrorReason::PermissionDenied: return "PermissionDenied";
    case ErrorReason::AlreadyExists: return "AlreadyExists";
    case ErrorReason::AuthFailed: return "AuthFailed";
    case ErrorReason::HostKey: return "HostKey";
    case ErrorReason::Unsupported: return "Unsupported";
    case ErrorReason::Cancelled: return "Cancelled";
    case ErrorReason::Timeout: return "Timeout";
    case ErrorReason::NotEmpty: return "NotEmpty";
    case ErrorReason::NoSpace: return "NoSpace";
    case ErrorReason::QuotaExceeded: return "QuotaExceeded";
    case ErrorReason::Refused: return "Refused";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, compilers can
  // warn about a new reason that has no name here.
  return "Other";
}

ErrorReason errno_reason(int code) {
  switch (code) {
    case ENOENT:
    // A path that runs through something other than a folder can't exist, so it counts as not
    // found.
    case ENOTDIR: return ErrorReason::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorReason::PermissionDenied;
    case EEXIST: return ErrorReason::AlreadyExists;
    case ETIMEDOUT: return ErrorReason::Timeout;
    case ENOTEMPTY: return ErrorReason::NotEmpty;
    case ENOSPC: return ErrorReason::NoSpace;
    case EDQUOT: return ErrorReason::QuotaExceeded;
    case ENOSYS:
    case EOPNOTSUPP: return ErrorReason::Unsupported;
    default: return ErrorReason::Other;
  }
}

CoreError CoreError::io_os(int code) {
  // with_reason has to follow construction, because the Io kind alone would leave the reason at
  // Other.
  return CoreError(ErrorKind::Io, os_error_text(code), code).with_reason(errno_reason(code));
}

// Call it right after the failed call: another library or system call in between may overwrite
// errno.
CoreError CoreError::io_errno() { return io_os(errno); }

std::string format_core_error(const CoreError& err) {
  const std::string& p = err.payload();
  switch (err.kind()) {
    case ErrorKind::Connection: return "connection failed: " + p;
    case ErrorKind::Auth: return "authentication failed: " + p;
    case ErrorKind::Io: return "io error: " + p;
    case ErrorKind::Protocol: return "protocol error: " + p;
    case ErrorKind::NotImplemented: return "not implemented: " + p;
    // cancelled() stores an empty payload, so none is shown.
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::UnknownHostKey:
      if (!err.jump_host().empty()) return "jump host " + err.jump_host() + ": unknown server host key: " + p;
      return "unknown server host key: " + p;
    case ErrorKind::HostKeyMismatch:
      return "HOST KEY MISMATCH \u2014 the server's key (" + p +
             ") contradicts the stored one; possible man-in-the-middle attack";
  }
  return p;
}

std::string ssh_session_error_text(int code, const std::string& message) {
  return "[Session(" + std::to_string(code) + ")] " + message;
}

}  // namespace wendrel
