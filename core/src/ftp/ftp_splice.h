#pragma once
// The receive loop of plain (not TLS) FTP downloads: the data connection's
// bytes go from the socket through a pipe into the local file inside the
// kernel (splice), never copied through this process. Progress comes after
// each 512 KiB block, as in the shared receive loop.

#include <cstdint>

#include "base/records.h"
#include "base/result.h"
#include "transport/local_file.h"

namespace wendrel {

struct SpliceOutcome {
  Result<std::uint64_t> copied;  // bytes written to the file so far, or the failure
  // The kernel or the file refused splice: the caller receives the rest
  // (from byte `copied` on) the ordinary way. Nothing was lost.
  bool unsupported = false;
  // The failure came from the socket (not the file or the progress answer).
  bool socket_error = false;
};

// sock: the data connection (with its stall time-out set). A read that ran
// into that time-out fails with the socket's EAGAIN (as a plain read does).
SpliceOutcome splice_into(int sock, LocalFile& local, std::uint64_t base, std::uint64_t total,
                          const ProgressFn& progress);

}  // namespace wendrel
