#pragma once
// The copy loop of FTP uploads: pieces of at most 512 KiB from a local file
// to the data connection, the progress callback after each piece. Downloads
// use the shared receive_into.

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "transport/local_file.h"

namespace wendrel {

inline constexpr std::size_t kTransferBlock = 512 * 1024;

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
    if (!put.ok()) {
      if (put.error().kind() != ErrorKind::Io) return put.error();
      return CoreError::io_message(put.error().payload());
    }
    count += got.value();
    if (!progress(base + count, total)) return CoreError::cancelled();
  }
}

}  // namespace wendrel
