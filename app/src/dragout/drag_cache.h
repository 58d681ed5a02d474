#pragma once
// Local copies of remote files for dragging them out of the program: one
// cache folder per run inside the private temporary folder, one folder per
// (session, remote path) inside it, the copy under its sanitised name.

#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/reply.h"
#include "sessions/sessions.h"

namespace wendrel::app {

// One file to prepare: its remote path and the size the listing showed.
struct DragFile {
  std::string path;
  std::uint64_t size = 0;
};

// "wendrel-drag-<pid>/<hash as 16 hex digits>", relative to the private folder.
std::string drag_cache_folder(std::uint32_t session_id, const std::string& remote_path);

// Makes local copies of `files` (in order) and answers their paths as a JSON
// array. A copy already in the cache with the listed size is used as it is;
// anything else is downloaded into a new file and moved into place only when
// complete, so a broken-off download never leaves a copy that a later call
// could take for the whole file. The first failure ends the call.
Reply prepare_drag_out(Sessions& sessions, std::uint32_t session_id, const std::vector<DragFile>& files);

}  // namespace wendrel::app
