#include "log/app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>

#include "base/utf8.h"

namespace wendrel::app {
namespace {

std::mutex g_path_lock;  // guards g_path itself
std::optional<std::filesystem::path> g_path;
bool g_path_fixed = false;
// Serialises size check, rotation, open, write and close of one line. A
// std::mutex held through a scoped guard is released when the holder unwinds,
// so logging goes on after a failure in a thread that was writing.
std::mutex g_log_lock;

// Line breaks inside a message would split one entry over several lines (and a
// bare carriage return can hide what came before it in a terminal), so both
// become " ⏎ "; "\r\n" counts as one break.
std::string flatten(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\r') {
      if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out += " \u23CE ";
    } else if (c == '\n') {
      out += " \u23CE ";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void set_log_path(const std::filesystem::path& path) {
  std::lock_guard lock(g_path_lock);
  if (g_path_fixed) return;
  g_path = path;
  g_path_fixed = true;
}

std::optional<std::filesystem::path> log_path() {
  std::lock_guard lock(g_path_lock);
  return g_path;
}

void reset_log_path_for_tests() {
  std::lock_guard lock(g_path_lock);
  g_path.reset();
  g_path_fixed = false;
}

std::string format_log_line(std::int64_t unix_seconds, std::string_view level, std::string_view message) {
  if (unix_seconds < 0) unix_seconds = 0;
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  line += ' ';
  line += level;
  for (std::size_t n = level.size(); n < 5; ++n) line += ' ';
  line += ' ';
  line += flatten(message);
  return line;
}

void write_log(std::string_view level, std::string_view message) {
  try {
    auto path = log_path();
    if (!path) return;
    std::lock_guard lock(g_log_lock);
    std::error_code ec;
    auto size = std::filesystem::file_size(*path, ec);
    if (!ec && size > kLogRotateBytes) {
      auto older = *path;
      older += ".1";
      std::filesystem::rename(*path, older, ec);  // a failed move keeps appending to the current file
    }
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string line = format_log_line(secs.count(), level, message);
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  } catch (...) {
    // Logging never fails its caller.
  }
}

std::optional<std::string> log_folder_text() {
  auto path = log_path();
  if (!path || !path->has_parent_path()) return std::nullopt;
  return to_valid_utf8(path->parent_path().string());
}

}  // namespace wendrel::app
