#pragma once
// Removing a remote folder with everything in it.

#include <string>

#include "transport/transport.h"

namespace wendrel {

// Removes the folder's entries depth-first in listing order, then the folder.
// Links are removed as links: a link to a folder never has its target's
// contents touched, and when the path itself is a link (as its parent's
// listing shows), only the link is removed. The first error ends the removal;
// what was removed before it stays removed. Entries that cannot be removed
// through this back end (names that are not one plain component or that it
// cannot carry, entries its listing left out) are passed over; the rest goes,
// but the folders holding them stay, and the removal fails (NotEmpty) naming
// what stayed.
// When the parent folder cannot be listed, whether the path is a link cannot
// be told, and the removal fails with that listing's error before anything is
// deleted.
Status remove_remote_tree(Transport& transport, const std::string& folder);

// The same removal for a folder that its parent's listing already shows to be
// a real folder (is_dir set, is_symlink not), without listing the parent again.
// A tree deeper than kMaxWalkDepth levels below the folder is stopped there
// with too_deep (depth: the folder's own level below where the walk began).
Status remove_listed_remote_folder(Transport& transport, const std::string& folder, std::size_t depth = 0);

}  // namespace wendrel
