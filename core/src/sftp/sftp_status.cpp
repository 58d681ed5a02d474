/*
 * Maps numeric SFTP status codes to a text and to an ErrorReason through fixed tables, with a
 * fallback for codes they do not cover.
 */
#include "sftp/sftp_status.h"

namespace wendrel {

const char* sftp_status_text(unsigned long code) {
  // Indexed by the code itself, so the order of the entries matters; slot 0 only fills the place
  // of code 0.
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
  // The upper bound is the last index of kTexts: 21 gives "link loop", while 0 and 22 fall through
  // to "unknown error".
  if (code >= 1 && code <= 21) return kTexts[code];
  return "unknown error";
}

ErrorReason sftp_status_reason(unsigned long code) {
  switch (code) {
    case 2:
    case 10: return ErrorReason::NotFound;
    case 3:
    case 12: return ErrorReason::PermissionDenied;
    case 11: return ErrorReason::AlreadyExists;
    case 8: return ErrorReason::Unsupported;
    case 4: return ErrorReason::Refused;
    case 14: return ErrorReason::NoSpace;
    case 15: return ErrorReason::QuotaExceeded;
    case 18: return ErrorReason::NotEmpty;
    default: return ErrorReason::Other;
  }
}

std::string sftp_status_code(unsigned long status) { return "SFTP error " + std::to_string(status); }

std::string sftp_status_error_text(unsigned long status) {
  // The text is never null, even for code 0, so it can be appended directly.
  return "[SFTP(" + std::to_string(status) + ")] " + sftp_status_text(status);
}

}  // namespace wendrel
