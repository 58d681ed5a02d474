#include "ops/find_files.h"

#include "ops/masks.h"
#include "ops/tree_copy.h"

namespace wendrel {

namespace {

// The search below folder, `depth` levels under its start. A sub-folder that
// cannot be listed is passed over; a tree deeper than the bound stops the
// whole search.
Status find_below(Transport& transport, const std::string& folder, const std::string& pattern,
                  std::vector<FindHitEntry>& hits, std::size_t depth, bool& too_deep_hit) {
  if (hits.size() >= kFindHitLimit) return ok_status();
  if (depth > kMaxWalkDepth) {
    too_deep_hit = true;
    return too_deep(folder);
  }
  // Links to folders marked, so that the search never goes round a link to "..".
  auto listed = transport.list_for_walk(folder);
  if (!listed) return std::move(listed).error();
  for (FileEntry& entry : *listed) {
    if (hits.size() >= kFindHitLimit) break;
    std::string child = join_remote(folder, entry.name);
    const bool enter = entry.is_dir && !entry.is_symlink;
    if (glob_match(pattern, entry.name)) hits.push_back({child, std::move(entry)});
    if (!enter) continue;
    auto below = find_below(transport, child, pattern, hits, depth + 1, too_deep_hit);
    if (!below && too_deep_hit) return below;
  }
  return ok_status();
}

}  // namespace

Status find_files_in(Transport& transport, const std::string& folder, const std::string& pattern,
                     std::vector<FindHitEntry>& hits) {
  bool too_deep_hit = false;
  return find_below(transport, folder, pattern, hits, 0, too_deep_hit);
}

Result<std::vector<FindHitEntry>> find_files(Transport& transport, const std::string& base,
                                             const std::string& pattern) {
  std::vector<FindHitEntry> hits;
  WENDREL_TRY(find_files_in(transport, base, pattern, hits));
  return hits;
}

}  // namespace wendrel
