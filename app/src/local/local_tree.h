#pragma once
// Removing a local folder with everything in it. The walk goes by open folder
// handles (openat / unlinkat, never a path built from names), so a folder
// that another process swaps for a link during the walk cannot lead it
// outside the folder, and a path can never name the folder it is in again.
// It stays on the mount it started on: a mount point inside the folder
// (sshfs, NFS, a bind or FUSE mount) is left as it is and reported. The
// modes it opened up to reach entries are put back on folders it could not
// remove.

#include <functional>
#include <optional>
#include <string>

namespace wendrel::app {

// Removes the folder `path` (a link at `path` is refused, never followed).
// Answers nothing on success, else the error text: the system's text, or
// which mount point was left in place.
std::optional<std::string> remove_local_tree(const std::string& path);

// Test seam: called with a folder's path after the walk has seen that it is a
// folder and before it opens it.
void set_local_tree_hook(std::function<void(const std::string& folder)> hook);

}  // namespace wendrel::app
