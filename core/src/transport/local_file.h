#pragma once
// The local half of every transfer, shared by all back ends: the local file
// a transfer reads or writes, and the download target that is filled under a
// temporary name beside it and put in place only once it is whole.
//
// Back ends only move bytes between the remote side and these; opening,
// writing, times, syncing, closing and renaming happen here, once.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "transport/partial_ranges.h"
#include "transport/transfer_options.h"

namespace wendrel {

// A local file opened for one transfer (POSIX descriptor, closed on drop).
class LocalFile {
 public:
  // Opens a regular file for reading. A folder is refused (EISDIR); a FIFO,
  // socket or device is refused at once as well (it is opened without
  // blocking, so a FIFO with no writer does not hang the transfer).
  static Result<LocalFile> open_read(const std::string& path);
  // Opens for appending, creating the file when it does not exist.
  static Result<LocalFile> open_append(const std::string& path);
  // Creates a new file that must not exist yet (O_EXCL).
  static Result<LocalFile> create_new(const std::string& path, unsigned mode = 0666);

  LocalFile() = default;
  LocalFile(LocalFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  LocalFile& operator=(LocalFile&& o) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  bool valid() const { return fd_ >= 0; }
  // The descriptor, for moving bytes into the file inside the kernel
  // (splice); it stays owned by this object.
  int descriptor() const { return fd_; }

  // Up to n bytes; 0 at the end. Failure: Io.
  Result<std::size_t> read(char* dst, std::size_t n);
  // Reads until n bytes arrived or the file ends; the count read.
  Result<std::size_t> read_full(char* dst, std::size_t n);
  // Writes all n bytes, carrying on after interrupted calls.
  Status write_all(const char* src, std::size_t n);
  // Writes all n bytes at offset, leaving the file position alone; several
  // threads may write their own parts of one file at once.
  Status write_at(const char* src, std::size_t n, std::uint64_t offset);
  Status seek(std::uint64_t offset);
  // Cuts the file to length bytes.
  Status truncate(std::uint64_t length);
  // The file's length and last-write time in seconds.
  struct Info {
    std::uint64_t size;
    std::int64_t mtime_sec;
  };
  Result<Info> info() const;
  // Sets the last-write time, leaving the access time alone.
  Status set_mtime(std::int64_t seconds);
  // Flushes the content to the disk.
  Status sync();
  // Starts writing [offset, offset + length) to the disk without waiting
  // for it, so a later sync() has less left to wait for. Best effort: a file
  // system that cannot do it is left to sync().
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // Closes the descriptor; for a written file a failure here can be a
  // deferred write error, so it is reported. Closing twice is a no-op.
  Status close();

 private:
  friend class LocalDownload;
  explicit LocalFile(int fd) : fd_(fd) {}
  static Result<LocalFile> open_with(const std::string& path, int flags, unsigned mode = 0666);
  int fd_ = -1;
};

// The local file of one download. A fresh download writes into a temporary
// file in the target's folder (".<name>.wen-part.<pid>.<n>", the name atomic
// uploads use, shortened as transfer_temp_leaf says for a long name), which
// replaces the target only when finish() succeeds: until
// then an existing file keeps its old content, and a cancel or failure
// removes the temporary and nothing else. A download that fails for any
// other reason than a cancel may keep what it received (keep_partial) as
// ".<name>.wen-part.0.0" beside the target, a name the folder walks pass
// over, so it is never uploaded or taken for the file. A resume continues
// that partial file when there is one, else it is a fresh download: the
// target itself is never appended to, since it is the user's old file; a
// cancelled resume removes the partial file. Finishing a download removes a
// partial kept of the same target; the first download of a run into a folder
// removes the temporaries that ended processes left there
// (orphan_download_temps). A target that is a symbolic link stays one: the
// download goes to the file the link names (download_place), and its
// temporary and partial files lie beside that file.
class LocalDownload {
 public:
  static Result<LocalDownload> start(const std::string& target, bool resume);
  // The resume of a download moved in segments: the kept partial file with
  // its record, opened for writing at offsets. None when there is no partial
  // file or it carries no record (the plain resume applies then).
  static std::optional<LocalDownload> resume_ranges(const std::string& target, PartialRecord& record);

  LocalDownload(LocalDownload&&) noexcept = default;
  LocalDownload& operator=(LocalDownload&&) = delete;
  LocalDownload(const LocalDownload&) = delete;
  LocalDownload& operator=(const LocalDownload&) = delete;
  // Removes the temporary when finish() did not complete.
  ~LocalDownload();

  LocalFile& file() { return file_; }
  // Where the bytes continue: the partial file's length on a resume, else 0.
  std::uint64_t offset() const { return offset_; }
  // Drops what a resumed partial file holds and starts it again from its
  // first byte: it is longer than the remote file, so it is no part of it.
  Status restart();
  // Keeps what was received for a later resume when finish() isn't reached.
  void keep_partial() { keep_ = true; }
  // A failed attempt: a cancel keeps nothing, not even a resumed partial file
  // (the user stopped it, and no retry's claim names it any more); any other
  // failure keeps what was received for a later resume.
  void failed(const CoreError& why);
  // The same for a file written at offsets: flushes it and stores which
  // ranges it holds; where that record cannot be stored, cuts the file to its
  // contiguous prefix so that the plain resume stays right.
  void keep_ranges(const PartialRecord& record);
  // The name a kept partial download of target has: ".<name>.wen-part.0.0"
  // beside the file the target names (a long name shortened).
  static std::string partial_name(const std::string& target);
  // Sets the modification time (after 1970 only, not reported when it
  // fails), flushes, closes with its error checked, and renames the
  // temporary over the target.
  Status finish(std::optional<std::int64_t> mtime);

 private:
  LocalDownload() = default;
  std::string target_;
  std::string temp_;  // empty on a resume
  LocalFile file_;
  std::uint64_t offset_ = 0;
  bool done_ = false;
  bool keep_ = false;
  bool drop_ = false;    // cancelled: a resumed partial file goes too
  bool ranged_ = false;  // the file may carry a record, dropped on finish
};

// The file a download onto path writes: path itself, or, when path is a
// symbolic link, the file at the end of its chain of links, so that the link
// stays and the file it names gets the new content whole (as an upload onto
// a remote link does). A link to nothing names the file the download
// creates; a link to a folder names the folder, which a download refuses. A
// chain longer than the system follows fails with ELOOP.
Result<std::string> download_place(const std::string& path);

// The temporaries of a download of target whose process is gone: a process
// that ended (quit, or was killed) mid-download cannot remove its own. A
// temporary of this process is counted as gone only when no download of this
// process writes it (the process id may be reused by a later start). With
// `pid` given, only that process's temporaries. Returns their paths.
std::vector<std::string> orphan_download_temps(const std::string& target, std::optional<long> pid = std::nullopt);
// Removes what orphan_download_temps finds. The first download of a run into
// a folder does this for the folder's files, so a process's temporary that
// nobody claims goes with the next run that downloads into its folder.
void remove_orphan_download_temps(const std::string& target, std::optional<long> pid = std::nullopt);

// What the server tells of the file a download reads, before its bytes.
struct DownloadSource {
  std::optional<std::uint64_t> size;  // the announced length, when known
  std::optional<std::int64_t> mtime;  // set on the local file, when known
  // The back end can continue a download: a failed attempt (other than a
  // cancel) keeps what arrived for its retry. Without it nothing is kept.
  bool resumable = true;
};

// Moves the remote bytes into the download file, from offset on (where a
// resumed partial file ends, else 0); answers the count it wrote.
using ByteMover = std::function<Result<std::uint64_t>(LocalFile& into, std::uint64_t offset)>;

// The local half of one streamed download, the same for every back end:
// opens the download file (LocalDownload::start), starts a kept partial
// longer than the announced size again, lets `move` write the bytes, checks
// that the length reached the announced size, and on success puts the file
// in place with its time. A failure removes a fresh temporary; one that is
// no cancel keeps what arrived when the source is resumable. Answers the
// length the local file reached.
Result<std::uint64_t> receive_download(const std::string& local, bool resume, const DownloadSource& source,
                                       const ByteMover& move);

// Where an upload writes: with atomic uploads on (the upload's options), a
// temporary name beside the target that the back end renames over it once
// the upload is complete; else the target itself.
struct UploadTarget {
  bool atomic = false;
  std::string write_to;
  static UploadTarget choose(const std::string& remote, const TransferOptions& options);
};

// Whether a name is one of the temporary names of an unfinished transfer
// (".<name>.wen-part.<pid>.<n>", the name part shortened or not); the folder
// walks pass over them.
bool is_transfer_temp_name(const std::string& name);

}  // namespace wendrel
