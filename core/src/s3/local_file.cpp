/*
 * Closes descriptors on scope exit and repeats short or interrupted reads and writes until done.
 */
#include "s3/local_file.h"

#include <unistd.h>

#include <cerrno>

namespace wendrel::s3 {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Status write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CoreError::io_errno();
    }
    // write may take fewer bytes than asked, so the next round continues after them.
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return ok_status();
}

Result<std::size_t> read_full(int fd, char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CoreError::io_errno();
    }
    // End of file: a count below len tells the caller so.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace wendrel::s3
