#pragma once
// Small RAII and loop helpers for the local side of S3 transfers.

#include <cstddef>
#include <string>

#include "base/result.h"

namespace wendrel::s3 {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Writes all of data; an Io error on failure.
Status write_all(int fd, const char* data, std::size_t len);
// Reads until buf holds len bytes or the file ends; the count read.
Result<std::size_t> read_full(int fd, char* buf, std::size_t len);

}  // namespace wendrel::s3
