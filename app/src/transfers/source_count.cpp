/*
 * Counts the files under a local or remote folder by recursion, adding up the subfolder counts;
 * one that cannot be determined makes the whole result none, since a total that is too low could
 * pass for a complete copy.
 */
#include "transfers/source_count.h"

#include "ops/tree_copy.h"

namespace wendrel::app {

std::optional<std::uint64_t> count_local_files(const std::string& folder, const MaskList& masks) {
  std::uint64_t n = 0;
  bool ok = true;
  WalkSkips skips;
  auto walked = for_each_upload_step(
      folder, "/", masks,
      [&](const UploadStep& step) -> Status {
        if (!step.entry.is_folder) {
          ++n;
          return ok_status();
        }
        auto sub = count_local_files(step.local_path, masks);
        // The walk goes on after a failed subfolder; ok carries the failure to the check at the
        // end.
        if (!sub) ok = false;
        else n += *sub;
        return ok_status();
      },
      skips);
  // A skipped entry is a file the count cannot vouch for.
  if (!walked.ok() || !ok || skips.count > 0) return std::nullopt;
  return n;
}

namespace {

// The count below folder, `depth` levels under the walk's start; none past
// the depth the walks stop at.
std::optional<std::uint64_t> count_remote_below(Transport& transport, const std::string& folder, const MaskList& masks,
                                                std::size_t depth) {
  // The start folder is depth 0, so folders at kMaxWalkDepth itself are still listed, and one a
  // level deeper voids the whole count.
  if (depth > kMaxWalkDepth) return std::nullopt;
  auto listed = transport.list_for_walk(folder);
  if (!listed) return std::nullopt;
  std::uint64_t n = 0;
  for (const FileEntry& e : *listed) {
    // Tested before is_dir, so an excluded folder is not listed and its files stay out of the
    // count.
    if (is_excluded(masks, e.name, e.is_dir) || is_remote_folder_link(e)) continue;
    if (!e.is_dir) {
      ++n;
      continue;
    }
    auto sub = count_remote_below(transport, join_remote(folder, e.name), masks, depth + 1);
    if (!sub) return std::nullopt;
    n += *sub;
  }
  return n;
}

}  // namespace

std::optional<std::uint64_t> count_remote_files(Transport& transport, const std::string& folder,
                                                const MaskList& masks) {
  return count_remote_below(transport, folder, masks, 0);
}

}  // namespace wendrel::app
