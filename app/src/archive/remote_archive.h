#pragma once
// Packing and unpacking archives on the server itself: one shell command line
// run through the session's exec, so no archive travels over the connection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/reply.h"
#include "sessions/sessions.h"

namespace wendrel::app {

enum class ArchiveKind { Zip, Tar };

struct ArchiveName {
  ArchiveKind kind;
  std::string stem;  // the name without its suffix, letter case kept
};

// The kind from the name's suffix (ASCII letter case ignored); a name that
// is only the suffix is no archive.
std::optional<ArchiveName> archive_kind(const std::string& name);

// Nothing for a valid item name, else "“{}” isn't a valid file name".
std::optional<std::string> check_file_name(const std::string& name);

// The stem, or "stem (n)" with the first n = 2, 3, … no entry bears.
std::string extract_destination(const std::string& stem, const std::vector<std::string>& names);

// Runs one command line under the session's transport lock; nothing on exit
// code 0 (its standard output into *output when given), otherwise the user's
// error text.
std::optional<std::string> run_archive_command(Sessions& sessions, std::uint32_t session_id, const std::string& line,
                                               std::string* output = nullptr);

// The command lines, built from checked names (exposed for tests).
std::string compress_command_line(const std::string& dir, const std::vector<std::string>& names,
                                  const std::string& archive, ArchiveKind kind);
std::string extract_command_line(const std::string& dir, const std::string& name, const std::string& dest,
                                 ArchiveKind kind);

std::optional<std::string> compress_remote(Sessions& sessions, std::uint32_t session_id, const std::string& dir,
                                           const std::vector<std::string>& names, const std::string& archive);

// {"folder": the destination folder's name (relative to dir), "unkept": the
// member names the server's unzip could not write as they are, in its caret
// form ("a^Jb" for a newline)}, or the error text.
Reply remote_extract(Sessions& sessions, std::uint32_t session_id, const std::string& dir, const std::string& name);

// Of the members unzip listed (one a line), those shown with a control
// character and not found under that name in the folder dest.
std::vector<std::string> names_not_kept(Transport& t, const std::string& dest, const std::string& listing);

}  // namespace wendrel::app
