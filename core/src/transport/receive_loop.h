#pragma once
// The download copy loop every streaming back end shares: what a remote
// source reads is written into the local file in blocks of kLocalBlock
// bytes, with progress after each block.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/records.h"
#include "base/result.h"
#include "transport/local_file.h"

namespace wendrel {

// A download that ended before the length the server announced (or a range
// read that ran out before its end).
inline constexpr const char* kRemoteShorter = "the remote file got shorter during the transfer";

// A download ends at the length the server gave, or fails: a stream that
// ended early (a file cut on the server, or a server announcing more than it
// has) must not be put in place as if it were the file.
inline Status check_received_length(std::optional<std::uint64_t> announced, std::uint64_t reached) {
  if (announced && reached < *announced) return CoreError::io_message(kRemoteShorter);
  return ok_status();
}

// The unit of progress and of each write to disk.
inline constexpr std::size_t kLocalBlock = 512 * 1024;

// A download ends with an fsync before its rename. Writeback of what arrived
// is started every this many bytes, so that the disk writes while the rest
// is still coming and the fsync waits for the last stretch only.
inline constexpr std::uint64_t kWritebackStride = std::uint64_t{8} << 20;

// Source: Result<std::size_t> read(char* dst, std::size_t n), 0 at the end.
// Reads are offered read_ahead bytes of room beyond a block, so that a
// back end which keeps requests in flight in proportion to the buffer it is
// handed (libssh2) stays busy. Returns the bytes written; the source's or
// the file's error; Cancelled when progress answers false, after the block
// it saw. Writeback is started every kWritebackStride bytes.
template <class Source>
Result<std::uint64_t> receive_into(Source& source, LocalFile& local, std::uint64_t base, std::uint64_t total,
                                   const ProgressFn& progress, std::size_t read_ahead = 0) {
  // Left uninitialised: every byte is read into before it is written out,
  // and zeroing the buffer for each small file costs more than the file.
  const std::size_t size = read_ahead + kLocalBlock;
  const auto buf = std::make_unique_for_overwrite<char[]>(size);
  std::uint64_t count = 0;
  std::uint64_t started = 0;  // bytes when writeback was last started
  std::size_t fill = 0;
  bool end = false;
  while (!end) {
    auto n = source.read(buf.get() + fill, size - fill);
    if (!n) return std::move(n).error();
    if (*n == 0) end = true;
    fill += *n;
    if (fill < kLocalBlock && !end) continue;
    for (std::size_t off = 0; off < fill;) {
      const std::size_t len = std::min(kLocalBlock, fill - off);
      WENDREL_TRY(local.write_all(buf.get() + off, len));
      off += len;
      count += len;
      if (count - started >= kWritebackStride) {
        local.start_writeback(base + started, count - started);
        started = count;
      }
      if (!progress(base + count, total)) return CoreError::cancelled();
    }
    fill = 0;
  }
  return count;
}

}  // namespace wendrel
