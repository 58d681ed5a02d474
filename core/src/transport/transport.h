#pragma once
// Transport: the blocking remote file-system interface every protocol
// implements. Each operation needs exclusive use of the transport for its
// whole length; the owner provides that (a session lock or sole ownership).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "transport/transfer_options.h"

namespace wendrel {

// What a back end can do beyond the operations every protocol has. Callers
// ask these instead of comparing protocol names; an operation a back end
// lacks still answers with its fixed "not supported" error.
struct TransportFeatures {
  bool chmod = false;            // permissions can be set
  bool exec = false;             // a command can be run on the server
  bool server_copy = false;      // copy runs on the server, without the bytes passing through here
  bool resume_download = false;  // a download can continue at the local file's length
  bool resume_upload = false;    // an upload can continue at the remote file's length
  // A rename onto an existing file replaces it in one step on every server
  // of the protocol; without it an atomic upload moves the old file aside
  // (SFTP) or deletes it (FTP) when the server refuses the rename.
  bool rename_replaces = false;
  // A file can be read and written at offsets, so one large file can move in
  // segments over several connections at once.
  bool ranges = false;
  // The login answered prompts (keyboard-interactive) whose answers may be
  // good once only, such as a one-time code: no further connection may be
  // opened with the same settings without asking the user again.
  bool prompted_login = false;
  // An upload resume writes the rest at the offset the server reported
  // instead of appending: bytes a broken connection still delivers after
  // the offset was read land where they belong, with the same content.
  // Without it a resume appends, and continues only a remote file that holds
  // exactly what the earlier attempt sent.
  bool resume_upload_at_offset = false;
  // Names holding a line break (CR or LF) cannot be sent: the protocol's
  // commands are lines. The walks pass such entries over, and such a name
  // is never handed to the back end.
  bool line_break_names_refused = false;
  // list() may show a link to a folder as the folder, or a link without
  // saying what it names: list_for_walk and list_for_delete ask the server
  // more. Without it the three answer the same.
  bool listing_hides_links = false;
  // A name may be any bytes but "/" and NUL, UTF-8 or not (SFTP, FTP).
  // Without it a name must be valid UTF-8 (S3 keys), and a local name that is
  // not is passed over by the walks instead of sent.
  bool byte_names = false;
  bool operator==(const TransportFeatures&) const = default;
};

// Something an atomic upload left on the server when its connection died:
// its temporary (backup empty: remove it), or a replacement cut off between
// moving the old file aside and moving the new one in (backup set: finish
// the swap, or put the backup back).
struct ServerLeftover {
  std::string temp;
  std::string target;
  std::string backup;
  bool operator==(const ServerLeftover&) const = default;
};

class LocalFile;

// Where a streamed command's output goes while it runs, and how it is
// stopped. `output` gets the bytes as they arrive, unchanged (a piece may end
// inside a UTF-8 sequence): stream 0 is standard output, 1 standard error.
// `stop`, when given, may be set from any thread: the command is then sent
// SIGTERM and its channel closed.
struct ExecStream {
  std::function<void(int stream, std::string_view bytes)> output;
  const std::atomic<bool>* stop = nullptr;
};

// What the server tells of one remote file.
struct RemoteFileInfo {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
};

// The file the last download of a connection read, as the server told of
// it before the first byte (see Transport::download_source).
struct DownloadSeen {
  std::string remote;
  std::optional<RemoteFileInfo> info;
  std::optional<RemoteFileInfo> of(const std::string& path) const { return path == remote ? info : std::nullopt; }
};

// An upload written at offsets (by several connections): the file its
// segments go into, and what putting it in place needs.
struct RangedUpload {
  std::string target;
  std::string write_to;  // the temporary of an atomic upload, else the target
  bool atomic = false;
  std::uint32_t final_mode = 0644;
};

class Transport {
 public:
  virtual ~Transport() = default;
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // What this back end offers; fixed for the life of the connection.
  virtual TransportFeatures features() const = 0;

  // The folder's entries, without "." and "..".
  virtual Result<std::vector<FileEntry>> list(const std::string& path) = 0;
  // Bytes received.
  virtual Result<std::uint64_t> download(const std::string& remote, const std::string& local,
                                         const ProgressFn& progress) = 0;
  // Bytes sent. options.atomic_uploads: under a temporary name, renamed
  // into place once complete (back ends that write whole objects anyway
  // ignore it).
  virtual Result<std::uint64_t> upload(const std::string& local, const std::string& remote, const ProgressFn& progress,
                                       const TransferOptions& options = {}) = 0;
  virtual Status mkdir(const std::string& path) = 0;
  virtual Status remove_file(const std::string& path) = 0;
  // Removes an empty folder.
  virtual Status remove_dir(const std::string& path) = 0;
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  virtual Status chmod(const std::string& path, std::uint32_t mode);
  // Continues at the local file's length; returns the local length reached.
  virtual Result<std::uint64_t> resume_download(const std::string& remote, const std::string& local,
                                                std::uint64_t size_hint, const ProgressFn& progress);
  // Continues at the remote file's length; returns the remote length reached.
  virtual Result<std::uint64_t> resume_upload(const std::string& local, const std::string& remote,
                                              const ProgressFn& progress);
  virtual Status keepalive() = 0;
  virtual Result<std::uint64_t> download_no_progress(const std::string& remote, const std::string& local);
  virtual Result<std::uint64_t> upload_no_progress(const std::string& local, const std::string& remote,
                                                   const TransferOptions& options = {});
  virtual Result<ExecOutput> exec(const std::string& command);
  // Runs a command like exec, but hands its output on as it arrives instead
  // of keeping it; answers the exit code (-1 for a command ended by a
  // signal), or Cancelled once stopped.
  virtual Result<int> exec_stream(const std::string& command, const ExecStream& stream);
  // Offset reads and writes (features().ranges). The length and mtime of a
  // remote file, links followed.
  virtual Result<RemoteFileInfo> file_info(const std::string& remote);
  // Reads [offset, offset + length) of a remote file into the same bytes of
  // an open local file; progress gets the bytes of the range done so far.
  // A file that ends early is an Io error.
  virtual Result<std::uint64_t> read_range(const std::string& remote, LocalFile& into, std::uint64_t offset,
                                           std::uint64_t length, const ProgressFn& progress);
  // Writes [offset, offset + length) of a local file into the same bytes of
  // an existing remote file; returns once the server acknowledged them all.
  virtual Result<std::uint64_t> write_range(const std::string& local, const std::string& remote, std::uint64_t offset,
                                            std::uint64_t length, const ProgressFn& progress);
  // Creates (empty) the file a ranged upload to remote writes into.
  virtual Result<RangedUpload> begin_ranged_upload(const std::string& remote, const TransferOptions& options = {});
  // Once every range is written: the atomic upload's rename (mode first),
  // then the modification time.
  virtual Status finish_ranged_upload(const RangedUpload& upload, std::optional<std::int64_t> mtime);
  // Removes the temporary of a ranged upload that will not be finished.
  virtual void drop_ranged_upload(const RangedUpload& upload);
  // Server-side copy; returns the bytes copied.
  virtual Result<std::uint64_t> copy(const std::string& from, const std::string& to);
  // Ends the connection with a session-ending message. The program never calls it.
  virtual void close() = 0;

  // Whether the path is a folder (links followed): false when nothing is
  // there or it is not a folder. A back end that cannot tell answers
  // NotImplemented (the default); callers then rely on the listing alone.
  virtual Result<bool> folder_exists(const std::string& path);
  // The folder the server puts the user in after login, as an absolute
  // path: where an empty start folder lands. "/" for back ends without one
  // (the default; S3's bucket root).
  virtual Result<std::string> login_folder();
  // How many entries the last list() left out because their names cannot
  // name an entry of the folder (empty, or holding "/"); 0 for back ends that
  // hand every name on.
  virtual std::size_t last_list_unusable() const { return 0; }
  // The folder's entries for a walk that goes into its sub-folders (a copy,
  // a comparison): as list(), with links to folders marked as links to
  // folders (is_dir and is_symlink) as far as the server's other listing or
  // a question per link can tell, so that the walk never enters one (a link
  // to ".." would take it round the tree above) nor fetches it as a file.
  // Costs at most one more listing where the first shows folders, and one
  // question per link whose kind the listing does not give.
  virtual Result<std::vector<FileEntry>> list_for_walk(const std::string& path) { return list(path); }
  // The folder's entries for a walk that deletes: as list_for_walk(), with
  // every link to a folder marked as a link by whatever more the server can
  // be asked (at some cost), so that the walk never empties a link's target.
  virtual Result<std::vector<FileEntry>> list_for_delete(const std::string& path) { return list_for_walk(path); }
  // Hands over (and forgets) what operations left on the server when this
  // connection died; a reconnecting owner clears it up on the next one.
  virtual std::vector<ServerLeftover> take_leftovers() { return {}; }
  // What the server told of the file the last download or resume_download
  // on this connection read, before its first byte (length and time), when
  // that file was `remote`: a kept partial file came from that file and may
  // continue only it. None before any download, after one that could not
  // open the file, and from a back end that does not tell.
  virtual std::optional<RemoteFileInfo> download_source(const std::string& remote) const {
    (void)remote;
    return std::nullopt;
  }
};

// Clears one leftover up through a live transport: removes a temporary; for
// an interrupted swap it looks at the target's folder and, with the target
// missing, moves the new file in (or the backup back when the new file is
// gone); with a file at the target it drops the backup and the temporary.
Status clear_leftover(Transport& transport, const ServerLeftover& leftover);

// The fixed texts of operations a protocol does not offer.
inline constexpr const char* kChmodUnsupported = "permissions are not supported on this protocol";
inline constexpr const char* kResumeUnsupported = "resume is not supported on this protocol";
inline constexpr const char* kResumeUploadUnsupported = "upload resume is not supported on this protocol";
inline constexpr const char* kExecUnsupported = "exec is not supported on this protocol";
inline constexpr const char* kCopyUnsupported = "copy is not supported on this protocol";
inline constexpr const char* kRangesUnsupported = "offset transfers are not supported on this protocol";
// A command's output stream that is not text.
inline constexpr const char* kExecNotUtf8 = "stream did not contain valid UTF-8";

// The remote child path: "R/N", or "RN" when R already ends with "/".
std::string join_remote(const std::string& folder, const std::string& name);

// The most entries one folder listing takes in: a server that sends entries
// without end is stopped there instead of filling the memory.
inline constexpr std::size_t kMaxListEntries = 2'000'000;
CoreError too_many_entries(const std::string& path);

}  // namespace wendrel
