#pragma once
// Reading a whole local file for a viewer, never more than a limit.

#include <cstdint>
#include <string>

#include "viewers/view_text.h"

namespace wendrel::app {

// The bytes of the regular file at `path`. A file over `limit` bytes is
// refused with `too_large`, by its size before any read and again by what the
// read finds (a file that grows meanwhile is not read past the limit). A
// folder gives the system's EISDIR text; a FIFO, device or socket "not a
// regular file", without waiting for a writer. Other failures give the
// system's error text.
ViewText read_bounded(const std::string& path, std::uint64_t limit, const std::string& too_large);

}  // namespace wendrel::app
