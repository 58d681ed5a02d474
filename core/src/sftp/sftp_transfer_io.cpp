#include "sftp/sftp_transfer_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wendrel {

Result<size_t> RemoteReader::read(char* dst, size_t n) {
  const ssize_t r = file_.channel().retry([&](LIBSSH2_SFTP*) { return libssh2_sftp_read(file_.raw(), dst, n); });
  if (r < 0) return file_.channel().error(static_cast<int>(r), ErrorKind::Io);
  return static_cast<size_t>(r);
}

Status RemoteWriter::pump() {
  // Repeated until it no longer would block: a call left half done would
  // leave a packet half sent, and libssh2 then refuses (or, on the same
  // channel, mistakes for its own) the next packet anyone else sends.
  const ssize_t r = file_.channel().retry(
      [&](LIBSSH2_SFTP*) { return libssh2_sftp_write(file_.raw(), buf_.data() + head_, tail_ - head_); });
  if (r < 0) return file_.channel().error(static_cast<int>(r), ErrorKind::Io);
  head_ += static_cast<size_t>(r);
  if (head_ == tail_) head_ = tail_ = 0;
  return ok_status();
}

Result<char*> RemoteWriter::next_block() {
  while (tail_ - head_ + kBlockSize > kWriteAhead) WENDREL_TRY(pump());
  if (tail_ + kBlockSize > buf_.size()) {
    // Keep the unacknowledged bytes in one piece at the front; libssh2 is
    // always handed them again from their first byte.
    std::memmove(buf_.data(), buf_.data() + head_, tail_ - head_);
    tail_ -= head_;
    head_ = 0;
  }
  return buf_.data() + tail_;
}

Status RemoteWriter::commit(size_t n) {
  tail_ += n;
  return pump();
}

Status RemoteWriter::flush() {
  while (tail_ > head_) WENDREL_TRY(pump());
  return ok_status();
}

void RemoteWriter::drain() {
  while (tail_ > head_)
    if (!pump().ok()) return;
}

}  // namespace wendrel
