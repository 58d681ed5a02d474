/*
 * Opens the path once and takes type, size and bytes from that one descriptor, so a file swapped
 * in under the same name cannot slip past the checks.
 */
#include "viewers/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.h"
#include "base/unique_fd.h"

namespace wendrel::app {

ViewText read_bounded(const std::string& path, std::uint64_t limit, const std::string& too_large) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.get() < 0) return ViewText::failure(os_error_text(errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return ViewText::failure(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return ViewText::failure(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return ViewText::failure("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) return ViewText::failure(too_large);

  std::string bytes;
  // For 100 bytes the buffer is 101, so an unchanged file leaves room and the next read returns 0
  // without growing it.
  bytes.resize(static_cast<size_t>(st.st_size) + 1);  // one more shows growth past the size
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > limit) return ViewText::failure(too_large);
      // The buffer stops at limit + 1, enough to prove the file too large. With limit 10 and a
      // full buffer of 5, it becomes 11, and filling that is refused above.
      bytes.resize(static_cast<size_t>(std::min<std::uint64_t>(limit + 1, got * 2 + 4096)));
    }
    const ssize_t n = ::read(f.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ViewText::failure(os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return ViewText::failure(too_large);
  bytes.resize(got);
  return ViewText::value(std::move(bytes));
}

}  // namespace wendrel::app
