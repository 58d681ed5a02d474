#pragma once
// Folder upload and download: depth-first walks in listing or enumeration
// order that apply the exclusion masks and the overwrite mode to every entry,
// report each copied file to the callback and return the bytes moved. The
// first error ends the whole walk; what was copied before it stays. Entries
// that cannot be used (names from the server that are not one plain
// component, local names that are not valid UTF-8) are passed over with a
// Skipped event, the rest is copied, and the walk then fails naming them.

#include <cstdint>
#include <string>

#include "ops/local_fs.h"
#include "ops/masks.h"
#include "ops/tree_events.h"
#include "transport/transport.h"

namespace wendrel {

// Whether the overwrite mode copies a local file onto the remote entry of
// that name (nullptr: none there), and a remote file onto the local path as
// stat_local found it.
bool upload_wanted(OverwriteMode mode, const LocalEntry& local, const FileEntry* remote);
bool download_wanted(OverwriteMode mode, const FileEntry& remote, const LocalStatResult& local);

// Copies the local folder tree into the remote folder; returns the bytes sent.
Result<std::uint64_t> upload_tree(Transport& transport, const std::string& local_folder,
                                  const std::string& remote_folder, const MaskList& masks, OverwriteMode mode,
                                  const TreeCallback& callback, const TransferOptions& options = {});

// Copies the remote folder tree into the local folder; returns the bytes
// received. Names from the server that are not one plain component are
// never written under; they fail the walk once the rest is copied.
Result<std::uint64_t> download_tree(Transport& transport, const std::string& remote_folder,
                                    const std::string& local_folder, const MaskList& masks, OverwriteMode mode,
                                    const TreeCallback& callback);

}  // namespace wendrel
