#pragma once
// The texts of SFTP status codes, as errors show them.

#include <string>

#include "base/error.h"

namespace wendrel {

// The text of an SFTP status code ("no such file", ...; "unknown error" past 21).
const char* sftp_status_text(unsigned long code);

// The reason an SFTP status code gives (2 and 10: NotFound, 3 and 12:
// PermissionDenied, 11: AlreadyExists, 8: Unsupported, 4: Refused, 14:
// NoSpace, 15: QuotaExceeded, 18: NotEmpty; others: Other).
ErrorReason sftp_status_reason(unsigned long code);

// The status as the user may quote it: "SFTP error 3".
std::string sftp_status_code(unsigned long status);

// "[SFTP(2)] no such file".
std::string sftp_status_error_text(unsigned long status);

}  // namespace wendrel
