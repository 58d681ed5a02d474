#include "ssh/known_hosts_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

namespace wendrel {

namespace {

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CoreError::io_errno();
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes now and reports the failure (a delayed write error shows here).
  Status close_checked() {
    const int f = fd;
    fd = -1;
    if (::close(f) != 0) return CoreError::io_errno();
    return ok_status();
  }
};

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

// Appends one line to the file; a file whose last line lacks its "\n"
// gets one first, so the new entry is never glued to it.
Status append_line(const std::filesystem::path& path, const std::string& line) {
  Fd f(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (f.fd < 0) return CoreError::io_errno();
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return CoreError::io_errno();
  std::string data;
  char last = '\n';
  if (st.st_size > 0 && ::pread(f.fd, &last, 1, st.st_size - 1) == 1 && last != '\n') data = "\n";
  data += line;
  WENDREL_TRY(write_all(f.fd, data));
  if (::fsync(f.fd) != 0) return CoreError::io_errno();
  return f.close_checked();
}

// Replaces the file's content through a temporary file in the same folder.
Status replace_file(const std::filesystem::path& path, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path tmp =
      path.parent_path() / ("." + path.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                            std::to_string(counter.fetch_add(1)));
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (f.fd < 0) return CoreError::io_errno();
  Status s = write_all(f.fd, content);
  if (s.ok() && ::fchmod(f.fd, mode) != 0) s = CoreError::io_errno();
  if (s.ok() && ::fsync(f.fd) != 0) s = CoreError::io_errno();
  if (s.ok()) s = f.close_checked();
  if (s.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) s = CoreError::io_errno();
  if (!s.ok()) {
    ::unlink(tmp.c_str());
    return s;
  }
  Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
  return ok_status();
}

}  // namespace wendrel
