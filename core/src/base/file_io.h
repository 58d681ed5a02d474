#pragma once
// Whole files: reading one into memory, replacing one so that a reader, or
// the next start after a crash, finds the old content whole or the new
// content whole, never a mix of the two or a truncated file, and appending
// one synced line.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wendrel {

// The whole file; the error carries errno (ENOENT for a missing file).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path` ("<name>.tmp-<pid>-<n>"),
// syncs it, renames it over `path` and syncs the folder, so the rename itself
// reaches the disk too. The file gets `mode`, or when none is given the mode
// of the file it replaces (0600 for a new one). On a failure the temporary
// file is removed, `path` keeps what it held, and the error carries errno.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             std::optional<mode_t> mode = std::nullopt);

// Appends `line` (which ends in "\n") to the file, creating it with mode
// 0600; a last line without its "\n" gets one first, so the new line is never
// glued to it. Synced before returning.
Status append_line(const std::filesystem::path& path, const std::string& line);

}  // namespace wendrel
