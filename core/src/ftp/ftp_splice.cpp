#include "ftp/ftp_splice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "transport/receive_loop.h"

namespace wendrel {
namespace {

// The pipe between the socket and the file, closed on every way out.
struct Pipe {
  int rd = -1, wr = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    rd = fds[0];
    wr = fds[1];
    // A larger pipe moves more per call; the default 64 KiB works too.
    (void)::fcntl(wr, F_SETPIPE_SZ, static_cast<int>(kLocalBlock));
  }
  ~Pipe() {
    if (rd >= 0) ::close(rd);
    if (wr >= 0) ::close(wr);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

bool refused(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Writes what the pipe holds (n bytes) into the file the ordinary way, after
// the file refused splice.
Status drain(Pipe& pipe, LocalFile& local, std::size_t n) {
  std::vector<char> buf(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(pipe.rd, buf.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return CoreError::io_errno();
    got += static_cast<std::size_t>(r);
  }
  return local.write_all(buf.data(), n);
}

}  // namespace

SpliceOutcome splice_into(int sock, LocalFile& local, std::uint64_t base, std::uint64_t total,
                          const ProgressFn& progress) {
  const int out = local.descriptor();
  // A file opened for appending (a resume) takes no splice.
  const int flags = ::fcntl(out, F_GETFL);
  if (flags < 0 || (flags & O_APPEND)) return {0, true};
  Pipe pipe;
  if (pipe.rd < 0) return {0, true};
  std::uint64_t count = 0;
  std::size_t fill = 0;       // bytes of the current 512 KiB block
  std::uint64_t started = 0;  // bytes when writeback was last started
  for (;;) {
    const ssize_t in = ::splice(sock, nullptr, pipe.wr, nullptr, kLocalBlock - fill, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (in < 0) {
      if (errno == EINTR) continue;
      if (count == 0 && refused(errno)) return {0, true};
      return {CoreError::io_errno(), false, true};
    }
    if (in == 0) break;
    auto left = static_cast<std::size_t>(in);
    while (left > 0) {
      const ssize_t put = ::splice(pipe.rd, nullptr, out, nullptr, left, SPLICE_F_MOVE | SPLICE_F_MORE);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && refused(errno)) {
        // The file system takes no splice: what the pipe holds is written
        // the ordinary way and the caller carries on without splice.
        if (auto st = drain(pipe, local, left); !st.ok()) return {std::move(st).error(), false};
        return {count + left, true};
      }
      if (put <= 0) return {CoreError::io_errno(), false};
      left -= static_cast<std::size_t>(put);
      count += static_cast<std::uint64_t>(put);
    }
    fill += static_cast<std::size_t>(in);
    if (count - started >= kWritebackStride) {
      // Only starts writing back the dirty pages not yet on their way; a
      // file system without it just leaves the work to the fsync.
      (void)::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
      started = count;
    }
    if (fill == kLocalBlock) {
      fill = 0;
      if (!progress(base + count, total)) return {CoreError::cancelled(), false};
    }
  }
  if (fill > 0 && !progress(base + count, total)) return {CoreError::cancelled(), false};
  return {count, false};
}

}  // namespace wendrel
