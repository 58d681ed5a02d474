#pragma once
// Whole-file reads and the two ways our known_hosts file is changed: one
// appended line, or a replacement written beside it and renamed over it.
// Callers hold known_hosts_mutex().

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace wendrel {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Appends line (which ends in "\n") to the file, creating it with mode 0600;
// a last line without its "\n" gets one first. Synced before returning.
Status append_line(const std::filesystem::path& path, const std::string& line);

// Replaces the file's content through a temporary file in the same folder
// (same mode, fsync, rename), so a reader sees the old or the new whole.
Status replace_file(const std::filesystem::path& path, const std::string& content);

}  // namespace wendrel
