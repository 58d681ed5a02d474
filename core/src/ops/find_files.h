#pragma once
// Searching a remote folder tree for names that match a pattern.

#include <cstddef>
#include <string>
#include <vector>

#include "base/records.h"
#include "transport/transport.h"

namespace wendrel {

inline constexpr std::size_t kFindHitLimit = 1000;

struct FindHitEntry {
  std::string path;  // the entry's remote path
  FileEntry entry;
};

// Hits in depth-first pre-order, at most kFindHitLimit. The pattern is matched
// as given with glob_match. A base folder that cannot be listed fails the
// search; sub-folders that cannot be listed are passed over. Links to folders
// can be hits but are not entered. A tree deeper than kMaxWalkDepth levels
// below base fails the search with too_deep.
Result<std::vector<FindHitEntry>> find_files(Transport& transport, const std::string& base, const std::string& pattern);

// The recursive step: appends the hits below folder to hits.
Status find_files_in(Transport& transport, const std::string& folder, const std::string& pattern,
                     std::vector<FindHitEntry>& hits);

}  // namespace wendrel
