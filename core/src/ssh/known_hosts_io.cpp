#include "ssh/known_hosts_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Appends one line to the file; a file whose last line lacks its "\n"
// gets one first, so the new entry is never glued to it.
Status append_line(const std::filesystem::path& path, const std::string& line) {
  Fd f(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (f.fd < 0) return CoreError::io_errno();
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return CoreError::io_errno();
  char last = '\n';
  if (st.st_size > 0 && ::pread(f.fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
    WENDREL_TRY(write_all(f.fd, "\n"));
  WENDREL_TRY(write_all(f.fd, line));
  if (::fsync(f.fd) != 0) return CoreError::io_errno();
  return f.close_checked();
}

}  // namespace wendrel
