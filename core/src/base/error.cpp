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
  return trim_right(msg) + " (os error " + std::to_string(code) + ")";
}

CoreError CoreError::io_os(int code) { return CoreError(ErrorKind::Io, os_error_text(code), code); }

CoreError CoreError::io_errno() { return io_os(errno); }

std::string format_core_error(const CoreError& err) {
  const std::string& p = err.payload();
  switch (err.kind()) {
    case ErrorKind::Connection: return "connection failed: " + p;
    case ErrorKind::Auth: return "authentication failed: " + p;
    case ErrorKind::Io: return "io error: " + p;
    case ErrorKind::Protocol: return "protocol error: " + p;
    case ErrorKind::NotImplemented: return "not implemented: " + p;
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::UnknownHostKey: return "unknown server host key: " + p;
    case ErrorKind::HostKeyMismatch:
      return "HOST KEY MISMATCH \u2014 the server's key (" + p +
             ") contradicts the stored one; possible man-in-the-middle attack";
  }
  return p;
}

const char* sftp_status_text(unsigned long code) {
  static const char* const kTexts[] = {
      nullptr,
      "end of file",
      "no such file",
      "permission denied",
      "failure",
      "bad message",
      "no connection",
      "connection lost",
      "operation unsupported",
      "invalid handle",
      "no such path",
      "file already exists",
      "file is write protected",
      "no media available",
      "no space on filesystem",
      "quota exceeded",
      "unknown principal",
      "lock conflict",
      "directory not empty",
      "not a directory",
      "invalid filename",
      "link loop",
  };
  if (code >= 1 && code <= 21) return kTexts[code];
  return "unknown error";
}

std::string ssh_session_error_text(int code, const std::string& message) {
  return "[Session(" + std::to_string(code) + ")] " + message;
}

std::string sftp_status_error_text(unsigned long status) {
  return "[SFTP(" + std::to_string(status) + ")] " + sftp_status_text(status);
}

}  // namespace wendrel
