#pragma once
// The application log: one text file, one line per entry, opened, appended to
// and closed for every line under one process-wide lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel::app {

// A file larger than this is moved to "<name>.1" before the next line.
inline constexpr std::uintmax_t kLogRotateBytes = 1'048'576;

// Fixes the log file's path for the run (later calls are ignored). Until it is
// set, logging is off.
void set_log_path(const std::filesystem::path& path);
// The log file's path, or none while logging is off.
std::optional<std::filesystem::path> log_path();
// log_dir: the log file's folder as valid UTF-8, or none while logging is off.
std::optional<std::string> log_folder_text();

// Appends one line; never fails and never throws.
void write_log(std::string_view level, std::string_view message);

// One log line without its line feed: "YYYY-MM-DD hh:mm:ssZ level message".
std::string format_log_line(std::int64_t unix_seconds, std::string_view level, std::string_view message);

// Test hook: forgets the path so a test can set another one.
void reset_log_path_for_tests();

}  // namespace wendrel::app
