#include "sftp/sftp_transfer_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wendrel {

Result<LocalFile> LocalFile::open_with(const std::string& path, int flags) {
  // A NUL would cut the path short and name another file.
  if (path.find('\0') != std::string::npos) return CoreError::io_os(EINVAL);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return CoreError::io_errno();
  return LocalFile(fd);
}

Result<LocalFile> LocalFile::open_read(const std::string& path) {
  auto f = open_with(path, O_RDONLY);
  if (!f) return f;
  // A folder opens for reading too, but fails only at the first read: by
  // then an in-place upload would have truncated the remote file.
  struct stat st{};
  if (::fstat(f->fd_, &st) == 0 && S_ISDIR(st.st_mode)) return CoreError::io_os(EISDIR);
  return f;
}
Result<LocalFile> LocalFile::create(const std::string& path) { return open_with(path, O_WRONLY | O_CREAT | O_TRUNC); }
Result<LocalFile> LocalFile::open_append(const std::string& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_APPEND);
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> LocalFile::read(char* dst, size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd_, dst, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return CoreError::io_errno();
  }
}

Status LocalFile::write_all(const char* src, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, src, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return CoreError::io_errno();
    }
    src += w;
    n -= static_cast<size_t>(w);
  }
  return ok_status();
}

Status LocalFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return CoreError::io_errno();
  return ok_status();
}

Result<LocalFile::Info> LocalFile::info() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return CoreError::io_errno();
  return Info{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

Status LocalFile::set_mtime(std::int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return CoreError::io_errno();
  return ok_status();
}

Result<size_t> RemoteReader::read(char* dst, size_t n) {
  const ssize_t r = file_.channel().retry([&](LIBSSH2_SFTP*) { return libssh2_sftp_read(file_.raw(), dst, n); });
  if (r < 0) return CoreError::io_message(file_.channel().error_text(static_cast<int>(r)));
  return static_cast<size_t>(r);
}

Status RemoteWriter::pump() {
  // Repeated until it no longer would block: a call left half done would
  // leave a packet half sent, and libssh2 then refuses (or, on the same
  // channel, mistakes for its own) the next packet anyone else sends.
  const ssize_t r = file_.channel().retry(
      [&](LIBSSH2_SFTP*) { return libssh2_sftp_write(file_.raw(), buf_.data() + head_, tail_ - head_); });
  if (r < 0) return CoreError::io_message(file_.channel().error_text(static_cast<int>(r)));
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
