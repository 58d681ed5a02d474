/*
 * Reads and writes whole files through POSIX descriptors, with failures returned as errno-based
 * errors. Both writers go through write_all and sync before they report success. Replacement
 * builds the new content under a temporary name and renames it only once writing, mode, sync and
 * close have all succeeded.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/unique_fd.h"

namespace wendrel {
namespace {

Status write_all(int fd, std::string_view data) {
  // write may take only part of the data, so the loop goes on with what is left; a call
  // interrupted by a signal is repeated.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CoreError::io_errno();
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return CoreError::io_errno();
  std::string text;
  // The size only reserves memory. Reading goes on until read returns 0, so a file that grows
  // meanwhile or reports size 0 is still read to its end.
  struct stat st {};
  if (::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CoreError::io_errno();
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  // Process id and counter keep concurrent writers apart, and staying in the same folder keeps the
  // rename within one file system.
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  if (!mode) {
    struct stat st {};
    mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  }
  // O_EXCL refuses a name already in use. The file stays 0600 while it is filled; fchmod then sets
  // the final mode, which the umask doesn't reduce.
  UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (f.get() < 0) return CoreError::io_errno();
  Status s = write_all(f.get(), bytes);
  if (s.ok() && ::fchmod(f.get(), *mode) != 0) s = CoreError::io_errno();
  if (s.ok() && ::fsync(f.get()) != 0) s = CoreError::io_errno();
  // Closing can still report a write error, so it comes before the rename.
  if (s.ok()) s = f.close_checked();
  if (s.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) s = CoreError::io_errno();
  if (!s.ok()) {
    ::unlink(tmp.c_str());
    return s;
  }
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.valid()) (void)::fsync(d.get());  // the rename reaches the disk; a folder that can't be synced keeps the file
  return ok_status();
}

Status append_line(const std::filesystem::path& path, const std::string& line) {
  UniqueFd f(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (f.get() < 0) return CoreError::io_errno();
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return CoreError::io_errno();
  // Starting as a newline, it makes an empty file need no separator. A file holding "a" becomes
  // "a\nb\n" when "b\n" is appended.
  char last = '\n';
  if (st.st_size > 0 && ::pread(f.get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
    WENDREL_TRY(write_all(f.get(), "\n"));
  WENDREL_TRY(write_all(f.get(), line));
  if (::fsync(f.get()) != 0) return CoreError::io_errno();
  return f.close_checked();
}

}  // namespace wendrel
