#pragma once
// The SHA-256 digest of a local file, streamed in 256 KiB blocks.

#include <string>

#include "base/result.h"

namespace wendrel::app {

// 64 lower-case hexadecimal digits, or the error text of the failing open or
// read ("<system message> (os error <code>)"). Anything but a regular file
// (a pipe, a device, a folder) is refused at once, so the call never blocks
// waiting for a writer.
Result<std::string> sha256_file(const std::string& path);

}  // namespace wendrel::app
