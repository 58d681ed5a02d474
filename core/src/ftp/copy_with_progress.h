#pragma once
// The copy loop of the FTP transfers: pieces of at most 512 KiB from a source
// to a destination, the progress callback after each piece.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace wendrel {

inline constexpr std::size_t kTransferBlock = 512 * 1024;

// A local file descriptor, owned; reads and writes are Io errors.
class LocalFile {
 public:
  LocalFile() = default;
  explicit LocalFile(int fd) : fd_(fd) {}
  ~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  Result<std::size_t> read(char* buf, std::size_t n) {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return CoreError::io_errno();
    }
  }
  Status write_all(const char* buf, std::size_t n) {
    while (n > 0) {
      ssize_t put = ::write(fd_, buf, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        return CoreError::io_errno();
      }
      buf += put;
      n -= static_cast<std::size_t>(put);
    }
    return ok_status();
  }

 private:
  int fd_ = -1;
};

// Copies until the source ends; returns the bytes copied. Io on a failed read
// or write, Cancelled when progress answers false (after the piece it saw).
template <class Source, class Destination>
Result<std::uint64_t> copy_with_progress(Source& source, Destination& destination, std::uint64_t base,
                                         std::uint64_t total, const ProgressFn& progress) {
  std::vector<char> buffer(kTransferBlock, 0);
  std::uint64_t count = 0;
  for (;;) {
    auto got = source.read(buffer.data(), buffer.size());
    if (!got.ok()) return CoreError::io_message(got.error().payload());
    if (got.value() == 0) return count;
    auto put = destination.write_all(buffer.data(), got.value());
    if (!put.ok()) return CoreError::io_message(put.error().payload());
    count += got.value();
    if (!progress(base + count, total)) return CoreError::cancelled();
  }
}

}  // namespace wendrel
