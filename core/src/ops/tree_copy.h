#pragma once
// One file copy inside a tree walk, with its FileStart, Bytes and FileDone
// events, and the look-up of a destination file in a remote listing. Shared by
// the folder walkers and the synchronisation pass.

#include <cstdint>
#include <functional>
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

// The first entry of the listing that is not a folder and whose name equals
// name byte for byte; nullptr when there is none.
const FileEntry* find_remote_file(const std::vector<FileEntry>& listing, std::string_view name);

// Uploads one file: FileStart {upload, size, remote}, the upload with its
// Bytes events, FileDone. Returns the bytes the upload reported.
Result<std::uint64_t> upload_one(Transport& transport, const std::string& local, const std::string& remote,
                                 std::uint64_t size, const TreeCallback& callback);

// Downloads one file in the same way.
Result<std::uint64_t> download_one(Transport& transport, const std::string& remote, const std::string& local,
                                   std::uint64_t size, const TreeCallback& callback);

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
// given) as a Skipped event. The first error, of the folder or of visit, ends
// the walk.
Status for_each_upload_step(const std::string& local_folder, const std::string& remote_folder, const MaskList& masks,
                            const std::function<Status(const UploadStep&)>& visit,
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
// that is not one plain component ends the walk with its Protocol error
// before anything is written under it; so do a failed listing and the
// first error of visit.
Status for_each_download_step(Transport& transport, const std::string& remote_folder,
                              const std::string& local_folder, const MaskList& masks,
                              const std::function<Status(const DownloadStep&)>& visit);

}  // namespace wendrel
