#pragma once
// The local file name for a copy of a remote file.

#include <string>
#include <string_view>

namespace wendrel::app {

// The last non-empty piece of the remote path split at "/" ("/a/b.txt" gives
// "b.txt", "/a/b/" gives "b"). An empty path, one of slashes only, and a
// last piece "." or ".." give "file", so a server path can never name a
// place outside the folder the copy goes into.
std::string local_file_name(std::string_view remote_path);

}  // namespace wendrel::app
