#pragma once
// The byte movers of SFTP file transfers: a remote reader with read-ahead
// and a remote writer that keeps writes in flight. The local side of a
// transfer is the shared LocalFile / LocalDownload.
//
// Contents move in blocks of up to kBlockSize bytes: the block is the unit
// of progress and of each write to disk. Underneath it, requests to the
// server are pipelined so that a long link stays busy: the reader keeps up to
// kReadAhead bytes of reads outstanding, the writer up to kWriteAhead bytes
// of unacknowledged writes. Memory per transfer is fixed, whatever the size
// of the file.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "sftp/sftp_channel.h"
#include "transport/local_file.h"

namespace wendrel {

// How a transfer opens its remote files: reading, creating or replacing a
// whole file, and the modes a new file is made with. A new file gets
// kFileMode; an atomic upload's temporary, made where no file is replaced,
// kNewTempMode until it takes its place.
inline constexpr unsigned long kReadFlags = LIBSSH2_FXF_READ;
inline constexpr unsigned long kCreateFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
inline constexpr long kFileMode = 0644;
inline constexpr long kNewTempMode = 0600;

// A path's length as libssh2's calls take it.
inline unsigned int len_of(const std::string& s) { return static_cast<unsigned int>(s.size()); }

inline constexpr size_t kBlockSize = 524288;
// libssh2 keeps four times the buffer it is handed in reads outstanding (at
// most 8 MiB); a 2 MiB buffer gives the full 8 MiB.
inline constexpr size_t kReadBuffer = 2 * 1024 * 1024;
inline constexpr size_t kReadAhead = 4 * kReadBuffer;
// Enough unacknowledged writes to keep the server's channel window (about
// 2 MiB on OpenSSH) full while acknowledgements travel back, with a block to
// spare; more only costs memory and cache, since the window bounds what is
// on the wire.
inline constexpr size_t kWriteAhead = 5 * 512 * 1024;

// Reads a remote file from its current position (at) with read-ahead.
class RemoteReader {
 public:
  explicit RemoteReader(SftpHandle& file, std::uint64_t at = 0) : file_(file), at_(at) {}
  // Up to n bytes (what has arrived, at least one byte); 0 at the end of the
  // file. Failure: Io with the library's text.
  //
  // A server may answer a read with fewer bytes than asked without the file
  // ending. libssh2 then finds the next answer of its read-ahead at another
  // offset than it expected and fails the whole call, bytes of the short
  // answer included. The reader then drops the read-ahead, halves what it
  // asks for (so that each request fits what the server answers in one
  // go) and asks again from the first byte it has not handed on. Below
  // kLeastAsk without any byte arriving, the failure stands, so a read the
  // server keeps refusing still fails.
  Result<size_t> read(char* dst, size_t n);

 private:
  static constexpr size_t kLeastAsk = 256;
  SftpHandle& file_;
  std::uint64_t at_;                       // the offset of the next byte handed on
  size_t most_ = static_cast<size_t>(-1);  // the most one call asks for
};

// Writes a remote file from its current position with writes kept in
// flight. The bytes handed over stay in its buffer until the server has
// acknowledged them, as libssh2 requires.
class RemoteWriter {
 public:
  // The buffer is left uninitialised: zeroing its 5 MiB for every file
  // cost more than sending a small file does.
  explicit RemoteWriter(SftpHandle& file) : file_(file), buf_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}
  // Room for the next block (kBlockSize bytes), once the writes in flight
  // leave space for it. Failure: Io (a write the server refused).
  Result<char*> next_block();
  // Hands the first n bytes of the block to the server.
  Status commit(size_t n);
  // Waits until the server acknowledged every byte handed over.
  Status flush();
  // After a failure or a cancel: lets the writes in flight finish, so no
  // request is left half sent on the channel; their outcome is ignored.
  void drain();

 private:
  // One libssh2 write over the unacknowledged bytes, carried through until
  // it has sent what it can and collected an acknowledgement.
  Status pump();

  static constexpr size_t kBufferSize = 2 * kWriteAhead;

  SftpHandle& file_;
  std::unique_ptr<char[]> buf_;
  size_t head_ = 0;  // first byte not yet acknowledged
  size_t tail_ = 0;  // end of the bytes handed over
};

// Moves the file's position (libssh2 drops any read-ahead with it).
void seek_remote(SftpHandle& file, std::uint64_t offset);

// Closes a file that was written; a failure here can be a deferred write
// error, so it counts as one.
Status close_written(SftpHandle& file);

// Sets the remote access and modification times to a local last-write time;
// a time before 1970 (or past what SFTP version 3 can carry) is not set.
void keep_time(SftpChannel& channel, const std::string& path, std::optional<std::int64_t> mtime);

// Sets a file's permission bits and its times (as keep_time does) in one
// request, so an atomic upload's temporary gets both in one round trip. When
// the server refuses that, each is tried alone; a refusal is not reported
// (the file keeps the mode it was created with).
void set_mode_and_time(SftpChannel& channel, const std::string& path, std::uint32_t mode,
                       std::optional<std::int64_t> mtime);

// Writes what a source reads (a local file, or another remote file) into a
// remote file, block by block; after each block keep_going gets the bytes so
// far and may cancel. On a failure or a cancel the writes in flight are let
// finish first, so the channel stays usable.
template <class Source>
Result<std::uint64_t> pump_to_remote(Source& source, SftpHandle& remote,
                                     const std::function<bool(std::uint64_t)>& keep_going) {
  RemoteWriter writer(remote);
  std::uint64_t count = 0;
  for (;;) {
    auto block = writer.next_block();
    if (!block) {
      writer.drain();
      return std::move(block).error();
    }
    auto n = source.read(*block, kBlockSize);
    if (!n) {
      writer.drain();
      return std::move(n).error();
    }
    if (*n == 0) break;
    if (auto st = writer.commit(*n); !st) {
      writer.drain();
      return std::move(st).error();
    }
    count += *n;
    if (!keep_going(count)) {
      writer.drain();
      return CoreError::cancelled();
    }
  }
  WENDREL_TRY(writer.flush());
  return count;
}

}  // namespace wendrel
