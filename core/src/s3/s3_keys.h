#pragma once
// How remote paths map onto the flat key space of one bucket, and the pieces
// of a listing answer that become folder and file names.

#include <cstdint>
#include <optional>
#include <string>

namespace wendrel::s3 {

// The object key of a remote path: leading "/" removed, the rest unchanged.
std::string object_key(const std::string& path);
// The key prefix of a remote folder: empty for the root, else ending in "/".
std::string folder_prefix(const std::string& path);

// The folder name a common prefix gives below the listing prefix, or nothing
// when it gives none that may be shown ("", ".", "..", or a name with "/").
std::optional<std::string> folder_name_of(const std::string& common_prefix, const std::string& listing_prefix);
// The file name an object key gives below the listing prefix, or nothing for
// the folder's own marker, deeper keys and names that may not be shown.
std::optional<std::string> file_name_of(const std::string& key, const std::string& listing_prefix);

// An RFC 3339 date and time ("2024-05-01T12:34:56.000Z", "... +02:00") as
// whole seconds since 1970 UTC; nothing when it does not parse.
std::optional<std::int64_t> parse_rfc3339(const std::string& text);

}  // namespace wendrel::s3
