#pragma once
// One file copy inside a tree walk, with its FileStart, Bytes and FileDone
// events, and the look-up of a destination file in a remote listing. Shared by
// the folder walkers and the synchronisation pass.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/local_fs.h"
#include "ops/masks.h"
#include "ops/tree_events.h"
#include "transport/transport.h"

namespace wendrel {

// The remote entry walked as a folder: a folder that is not a link.
inline bool is_real_remote_folder(const FileEntry& e) { return e.is_dir && !e.is_symlink; }
// A link to a folder, which the download walks pass over whole.
inline bool is_remote_folder_link(const FileEntry& e) { return e.is_dir && e.is_symlink; }

// The deepest a walk of a server's tree goes below its start: a server that
// answers folders inside folders without end is stopped there with too_deep.
inline constexpr std::size_t kMaxWalkDepth = 256;
CoreError too_deep(const std::string& folder);

// The first entry of the listing that is not a folder and whose name equals
// name byte for byte; nullptr when there is none.
const FileEntry* find_remote_file(const std::vector<FileEntry>& listing, std::string_view name);

// A name or path as an error text shows it: invalid UTF-8 replaced, and the
// bytes that would break the text's line (CR, LF) written as "\r", "\n".
std::string shown_entry_name(std::string_view name);

// Whether a name may be used by a walk on this back end: one plain
// component (check_server_name) that the back end can also carry in its
// commands (a line break cannot go into an FTP command). The Protocol error
// names it otherwise. Used for remote names and for the remote names that
// local entries become.
Status check_walk_name(const TransportFeatures& features, std::string_view name);

// Whether a failure of one entry says the rest of the walk would fail too,
// so that going on is no use: a cancel, a lost or refused connection, a
// time-out, a full disk or used-up quota. Any other failure (a file the
// account may not read, a local target it may not write, a name too long
// for the disk) is that entry's own.
bool ends_walk(const CoreError& error);

// Entries a walk passed over because they cannot be used: names from the
// server that are not one plain component or that the back end cannot
// carry, entries the listing itself left out for that reason, and local
// names that are not valid UTF-8 (sent under a replaced name they would
// land on another file, or on each other). Also the entries that failed on
// their own (a file that could not be copied, a sub-folder that could not be
// read). They do not stop the walk; the walk ends with result(), so it is
// never reported as a success.
struct WalkSkips {
  std::vector<std::string> lines;  // one per skipped entry or group, for the error text
  std::size_t count = 0;
  bool remote = false;                    // a server name among them (else only local names)
  std::vector<std::string> failed_lines;  // one per entry that failed
  std::optional<CoreError> first_failure;
  void add(std::string line, std::size_t n = 1, bool from_server = true);
  // Records that the entry at path failed on its own and answers ok, so the
  // walk goes on; an error that ends_walk is answered as it is, unrecorded.
  Status fail(const std::string& path, const CoreError& error);
  // Takes over what another walk of the same job recorded.
  void merge(WalkSkips other);
  bool empty() const { return count == 0 && failed_lines.empty(); }
  // Ok when nothing was skipped or failed; else the failure naming what was
  // (of the first failure's kind and reason, when one failed).
  Status result() const;
};

// Uploads one file: FileStart {upload, size, remote, local, mtime}, the
// upload with its Bytes events, FileDone. Returns the bytes the upload
// reported. size and mtime are the source's as the walk read it.
Result<std::uint64_t> upload_one(Transport& transport, const std::string& local, const std::string& remote,
                                 std::uint64_t size, const TreeCallback& callback,
                                 std::optional<std::int64_t> mtime = std::nullopt, const TransferOptions& options = {});

// Downloads one file in the same way.
Result<std::uint64_t> download_one(Transport& transport, const std::string& remote, const std::string& local,
                                   std::uint64_t size, const TreeCallback& callback,
                                   std::optional<std::int64_t> mtime = std::nullopt);

// One entry of a local folder that an upload walk visits, with its paths on
// both sides.
struct UploadStep {
  const LocalEntry& entry;
  std::string remote_child;  // remote folder joined with the entry's name
  std::string local_path;    // local folder joined with the same name
};

// Visits a local folder's entries in enumeration order, passing over those
// the masks exclude and the temporary files of unfinished transfers. FIFOs,
// sockets and devices are passed over too, each reported to report (when
// given) as a Skipped event; so are names the back end (features) cannot
// carry, which are also added to skips. A name goes to the server as its
// bytes; only where the server cannot hold a name that is not valid UTF-8
// (features.byte_names false) is such a name passed over, reported and
// added to skips. A folder that cannot be read ends the walk with its
// error, but when nested (a sub-folder of the walk) is recorded in skips as
// its own failure. The first error of visit ends the walk.
Status for_each_upload_step(const std::string& local_folder, const std::string& remote_folder, const MaskList& masks,
                            const std::function<Status(const UploadStep&)>& visit, WalkSkips& skips,
                            const TreeCallback* report = nullptr, const TransportFeatures& features = {},
                            bool nested = false);

// One entry of a remote folder that a download walk visits, with its paths
// on both sides.
struct DownloadStep {
  const FileEntry& entry;
  std::string remote_child;  // remote folder joined with the entry's name
  std::string local_path;    // local folder joined with the same name
};

// Lists a remote folder (list_for_walk: links to folders marked) and visits
// its entries in listing order, passing over those the masks exclude and
// links to folders. A name that check_walk_name refuses is passed over,
// nothing written under it, added to skips and reported to report (when
// given) as a Skipped event; entries the listing left out are added to
// skips. A failed listing ends the walk, but when nested (a sub-folder of
// the walk) is recorded in skips as that folder's own failure. The first
// error of visit ends the walk.
Status for_each_download_step(Transport& transport, const std::string& remote_folder, const std::string& local_folder,
                              const MaskList& masks, const std::function<Status(const DownloadStep&)>& visit,
                              WalkSkips& skips, const TreeCallback* report = nullptr, bool nested = false);

}  // namespace wendrel
