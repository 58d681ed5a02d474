#include "ops/find_files.h"

#include "ops/masks.h"

namespace wendrel {

Status find_files_in(Transport& transport, const std::string& folder, const std::string& pattern,
                     std::vector<FindHitEntry>& hits) {
  if (hits.size() >= kFindHitLimit) return ok_status();
  auto listed = transport.list(folder);
  if (!listed) return std::move(listed).error();
  for (FileEntry& entry : *listed) {
    if (hits.size() >= kFindHitLimit) break;
    std::string child = join_remote(folder, entry.name);
    const bool enter = entry.is_dir && !entry.is_symlink;
    if (glob_match(pattern, entry.name)) hits.push_back({child, std::move(entry)});
    // An unreadable sub-folder is passed over; the search goes on.
    if (enter) (void)find_files_in(transport, child, pattern, hits);
  }
  return ok_status();
}

Result<std::vector<FindHitEntry>> find_files(Transport& transport, const std::string& base,
                                             const std::string& pattern) {
  std::vector<FindHitEntry> hits;
  WENDREL_TRY(find_files_in(transport, base, pattern, hits));
  return hits;
}

}  // namespace wendrel
