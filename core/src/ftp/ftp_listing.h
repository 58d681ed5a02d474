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
// lines dropped, invalid UTF-8 replaced by U+FFFD.
std::vector<std::string> split_listing_lines(const std::string& data);

// The entries of a listing's lines, in order; lines of neither shape and the
// names ".", "..", "" and any name holding "/" are left out.
std::vector<FileEntry> parse_listing(const std::vector<std::string>& lines, std::int64_t now);

// Seconds since 1970 of a UTC calendar time; nothing when the date does not exist.
std::optional<std::int64_t> utc_seconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace wendrel
