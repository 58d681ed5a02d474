#pragma once
// The byte totals behind the folder-size commands.

#include <cstdint>
#include <string>

#include "transport/transport.h"

namespace wendrel {

// The sizes of every entry without is_dir below the folder, entering folders
// that are not links. A sub-folder the server refuses to list (permission
// denied) counts 0; any other failing listing, of the top folder or below
// (a lost connection, a failed login, a protocol error), is that listing's
// error, never a partial total.
Result<std::uint64_t> remote_dir_size(Transport& transport, const std::string& folder);

// The sizes of every entry below the local folder that is not a folder (a
// link counts its own size), entering folders that are not links. Folders
// that cannot be opened count 0 and unreadable entries are passed over; it
// never fails.
std::uint64_t local_tree_size(const std::string& folder);

}  // namespace wendrel
