#pragma once
// The two ways our known_hosts file is changed: one appended line, or a
// replacement written beside it and renamed over it (base/file_io.h, which
// reads it whole too). Callers hold known_hosts_mutex().

#include <filesystem>
#include <optional>
#include <string>

#include "base/file_io.h"
#include "base/result.h"

namespace wendrel {

// Appends line (which ends in "\n") to the file, creating it with mode 0600;
// a last line without its "\n" gets one first. Synced before returning.
Status append_line(const std::filesystem::path& path, const std::string& line);

}  // namespace wendrel
