#include "sftp/sftp_transfer_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace wendrel {

Result<size_t> RemoteReader::read(char* dst, size_t n) {
  for (;;) {
    const size_t ask = std::min(n, most_);
    const ssize_t r = file_.channel().retry([&](LIBSSH2_SFTP*) { return libssh2_sftp_read(file_.raw(), dst, ask); });
    if (r >= 0) {
      at_ += static_cast<std::uint64_t>(r);
      return static_cast<size_t>(r);
    }
    if (r != LIBSSH2_ERROR_SFTP_PROTOCOL || ask <= kLeastAsk)
      return file_.channel().error(static_cast<int>(r), ErrorKind::Io);
    // The seek drops the read-ahead, so the reads start again at at_.
    most_ = std::max(ask / 2, kLeastAsk);
    seek_remote(file_, at_);
  }
}

Status RemoteWriter::pump() {
  // Repeated until it no longer would block: a call left half done would
  // leave a packet half sent, and libssh2 then refuses (or, on the same
  // channel, mistakes for its own) the next packet anyone else sends.
  const ssize_t r = file_.channel().retry(
      [&](LIBSSH2_SFTP*) { return libssh2_sftp_write(file_.raw(), buf_.get() + head_, tail_ - head_); });
  if (r < 0) return file_.channel().error(static_cast<int>(r), ErrorKind::Io);
  head_ += static_cast<size_t>(r);
  if (head_ == tail_) head_ = tail_ = 0;
  return ok_status();
}

Result<char*> RemoteWriter::next_block() {
  while (tail_ - head_ + kBlockSize > kWriteAhead) WENDREL_TRY(pump());
  if (tail_ + kBlockSize > kBufferSize) {
    // Keep the unacknowledged bytes in one piece at the front; libssh2 is
    // always handed them again from their first byte.
    std::memmove(buf_.get(), buf_.get() + head_, tail_ - head_);
    tail_ -= head_;
    head_ = 0;
  }
  return buf_.get() + tail_;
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

void seek_remote(SftpHandle& file, std::uint64_t offset) {
  std::lock_guard<std::mutex> guard(file.channel().session().mutex());
  libssh2_sftp_seek64(file.raw(), offset);
}

Status close_written(SftpHandle& file) {
  const int rc = file.close();
  if (rc != 0) return file.channel().error(rc, ErrorKind::Io);
  return ok_status();
}

namespace {

// Whether a local last-write time fits SFTP version 3's unsigned 32-bit times.
bool time_fits(std::optional<std::int64_t> mtime) {
  return mtime && *mtime >= 0 && *mtime <= std::numeric_limits<std::uint32_t>::max();
}

int set_attributes(SftpChannel& channel, const std::string& path, LIBSSH2_SFTP_ATTRIBUTES& a) {
  const auto len = static_cast<unsigned int>(path.size());
  return channel.retry(
      [&](LIBSSH2_SFTP* s) { return libssh2_sftp_stat_ex(s, path.data(), len, LIBSSH2_SFTP_SETSTAT, &a); });
}

}  // namespace

void keep_time(SftpChannel& channel, const std::string& path, std::optional<std::int64_t> mtime) {
  if (!time_fits(mtime)) return;
  LIBSSH2_SFTP_ATTRIBUTES a{};
  a.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
  a.atime = static_cast<unsigned long>(*mtime);
  a.mtime = static_cast<unsigned long>(*mtime);
  (void)set_attributes(channel, path, a);
}

void set_mode_and_time(SftpChannel& channel, const std::string& path, std::uint32_t mode,
                       std::optional<std::int64_t> mtime) {
  LIBSSH2_SFTP_ATTRIBUTES a{};
  a.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
  a.permissions = mode;
  if (time_fits(mtime)) {
    a.flags |= LIBSSH2_SFTP_ATTR_ACMODTIME;
    a.atime = static_cast<unsigned long>(*mtime);
    a.mtime = static_cast<unsigned long>(*mtime);
  }
  if (set_attributes(channel, path, a) == 0 || a.flags == LIBSSH2_SFTP_ATTR_PERMISSIONS) return;
  // A server that refuses one of the two may accept the other alone; the
  // mode matters most, since the file was created private.
  a.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
  (void)set_attributes(channel, path, a);
  keep_time(channel, path, mtime);
}

}  // namespace wendrel
