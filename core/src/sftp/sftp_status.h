#pragma once
// The texts of SFTP status codes, as errors show them.

#include <string>

namespace wendrel {

// The text of an SFTP status code ("no such file", ...; "unknown error" past 21).
const char* sftp_status_text(unsigned long code);

// "[SFTP(2)] no such file".
std::string sftp_status_error_text(unsigned long status);

}  // namespace wendrel
