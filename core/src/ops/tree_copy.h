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

// Entries a walk passed over because they cannot be used: names from the
// server that are not one plain component, entries the listing itself left
// out for that reason, and local names that are not valid UTF-8 (sent under
// a replaced name they would land on another file, or on each other). They
// do not stop the walk; the walk ends with result(), so it is never reported
// as a success.
struct WalkSkips {
  std::vector<std::string> lines;  // one per skipped entry or group, for the error text
  std::size_t count = 0;
  bool remote = false;  // a server name among them (else only local names)
  void add(std::string line, std::size_t n = 1, bool from_server = true);
  // Ok when nothing was skipped; else the failure naming what was.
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
  std::string remote_child;  // remote folder joined with the entry's text name
  std::string local_path;    // local folder joined with the entry's raw name
};

// Visits a local folder's entries in enumeration order, passing over those
// the masks exclude and the temporary files of unfinished transfers. FIFOs,
// sockets and devices are passed over too, each reported to report (when
// given) as a Skipped event; so are names that are not valid UTF-8, which
// are also added to skips. The first error, of the folder or of visit, ends
// the walk.
Status for_each_upload_step(const std::string& local_folder, const std::string& remote_folder, const MaskList& masks,
                            const std::function<Status(const UploadStep&)>& visit, WalkSkips& skips,
                            const TreeCallback* report = nullptr);

// One entry of a remote folder that a download walk visits, with its paths
// on both sides.
struct DownloadStep {
  const FileEntry& entry;
  std::string remote_child;  // remote folder joined with the entry's name
  std::string local_path;    // local folder joined with the same name
};

// Lists a remote folder and visits its entries in listing order, passing
// over those the masks exclude and links to folders. A name from the server
// that is not one plain component is passed over, nothing written under it,
// added to skips and reported to report (when given) as a Skipped event;
// entries the listing left out are added to skips. A failed listing and the
// first error of visit end the walk.
Status for_each_download_step(Transport& transport, const std::string& remote_folder, const std::string& local_folder,
                              const MaskList& masks, const std::function<Status(const DownloadStep&)>& visit,
                              WalkSkips& skips, const TreeCallback* report = nullptr);

}  // namespace wendrel
