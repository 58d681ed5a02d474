#pragma once
// A remote file fetched whole into a temporary file of its own for a viewer.

#include <cstdint>
#include <optional>
#include <string>

#include "sessions/sessions.h"
#include "tempdir/private_temp_dir.h"

namespace wendrel::app {

// How much a viewer takes, and what it says about a larger file.
struct ViewLimit {
  std::uint64_t max_bytes;
  const char* too_large;
};

// The copy, deleted when `file` goes away; or the error text.
struct ViewCopy {
  std::optional<TempFile> file;
  std::string error;
};

// Downloads the remote file under the session's transport lock into
// "wenview-<pid>-<n>.tmp" in the private temporary folder (<n> from a
// process-wide counter, raised for every call that found its session).
// "not connected" when there is no such session or it has no connection;
// a failed download gives the error's display text and leaves no file. The
// download is cancelled as soon as it passes the limit (the server's file may
// have grown since it was listed), which answers `too_large`.
ViewCopy download_for_view(Sessions& sessions, std::uint32_t session_id, const std::string& remote_path,
                           const ViewLimit& limit);

}  // namespace wendrel::app
