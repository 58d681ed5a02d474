#pragma once
// Reading LIST output: the Unix long-listing and the DOS line shapes.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"

namespace wendrel {

// One listing line (without its line end) as an entry, or nothing when it
// fits neither shape. now is the current time (seconds since 1970, UTC): it
// decides the year of a Unix date written without one.
std::optional<FileEntry> parse_list_line(const std::string& line, std::int64_t now);

// The lines of a listing's data: split at LF, a trailing CR removed, empty
// lines dropped. Names keep their bytes, UTF-8 or not: the server's own
// bytes are what a later command must send to reach the entry.
std::vector<std::string> split_listing_lines(const std::string& data);

// The entries of a listing's lines, in order; lines of neither shape and the
// names ".", "..", "" and any name holding "/" are left out. skipped, when
// given, receives the number of lines left out that may have named an entry
// (all but "total N", "." and ".."). clock, when given, tells for each
// entry whether its Unix line gave the time of day (a recent file).
std::vector<FileEntry> parse_listing(const std::vector<std::string>& lines, std::int64_t now,
                                     std::size_t* skipped = nullptr, std::vector<bool>* clock = nullptr);

// One MLSD line (RFC 3659 facts, then one blank, then the exact name):
// type, size and the UTC modification time.
struct MlsdLine {
  enum class Kind { Entry, Self, Other };  // a file, folder or link; "." or ".."; anything else
  Kind kind = Kind::Other;
  FileEntry entry;
};
std::optional<MlsdLine> parse_mlsd_line(const std::string& line);

// The entries of MLSD lines; skipped as for parse_listing ("cdir" and
// "pdir" lines are not counted).
std::vector<FileEntry> parse_mlsd_listing(const std::vector<std::string>& lines, std::size_t* skipped = nullptr);

// What a Unix LIST line of a symbolic link points to (the text after " -> ").
std::optional<std::string> list_line_link_target(const std::string& line);
// The permission bits of a Unix LIST line of a regular file.
std::optional<std::uint32_t> list_line_mode(const std::string& line);
// The "unix.mode" fact of an MLST reply (octal), when present.
std::optional<std::uint32_t> mlst_unix_mode(const std::string& reply);

// Seconds since 1970 of a UTC calendar time; nothing when the date does not exist.
std::optional<std::int64_t> utc_seconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace wendrel
