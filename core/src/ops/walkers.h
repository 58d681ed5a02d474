#pragma once
// Folder upload and download: depth-first walks in listing or enumeration
// order that apply the exclusion masks and the overwrite mode to every entry,
// report each copied file to the callback and return the bytes moved.
// Entries that cannot be used (names from the server that are not one plain
// component or that the back end cannot carry, local names that are not
// valid UTF-8 bound for a server that holds only UTF-8 names) are passed
// over with a Skipped event; a file that fails to copy, or a sub-folder that
// cannot be read, is passed over too. The rest is copied, and the walk then
// fails naming them. Every other name is carried as its bytes, UTF-8 or
// not. Only a failure that says the rest would fail as well (ends_walk: a
// cancel, a lost connection, a full disk), and a top folder that cannot be
// read, end the walk at once; what was copied before stays.

#include <cstdint>
#include <string>

#include "ops/local_fs.h"
#include "ops/masks.h"
#include "ops/tree_copy.h"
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

// The same walks as one part of a larger job: what they pass over and what
// fails on its own goes into skips instead of failing the walk (nested: the
// top folder too, as a sub-folder of the job's own), and the error back is
// one that ends the job.
Result<std::uint64_t> upload_tree_noting(Transport& transport, const std::string& local_folder,
                                         const std::string& remote_folder, const MaskList& masks, OverwriteMode mode,
                                         const TreeCallback& callback, const TransferOptions& options, WalkSkips& skips,
                                         bool nested);
Result<std::uint64_t> download_tree_noting(Transport& transport, const std::string& remote_folder,
                                           const std::string& local_folder, const MaskList& masks, OverwriteMode mode,
                                           const TreeCallback& callback, WalkSkips& skips, bool nested);

}  // namespace wendrel
