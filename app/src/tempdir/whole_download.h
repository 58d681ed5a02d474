#pragma once
// A remote file copied into the private temporary folder in one piece.

#include <optional>
#include <string>

#include "transport/transport.h"

namespace wendrel::app {

// Downloads remote into a new private file beside `folder` (a path relative
// to the private folder) and moves it to `copy` only when it is complete, so
// a failed download leaves no partial copy and a copy that is there already
// stays as it was. The error text, or nothing when the copy is in place.
std::optional<std::string> download_whole_copy(Transport& transport, const std::string& remote,
                                               const std::string& folder, const std::string& copy);

}  // namespace wendrel::app
