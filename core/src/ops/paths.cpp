/*
 * Splits paths into components, keeps what lies below a folder, and orders the results so that a
 * folder comes before its contents. relative_parts hands out one path per call through the index
 * its caller holds, and sort_paths puts such lists in the order component_list_less gives.
 */
#include "ops/paths.h"

#include <filesystem>

namespace wendrel {

namespace {

// Empty and "." parts are dropped, so "/a/./b/" gives "/", "a", "b"; ".." stays as written, as
// nothing is looked up on disk.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& part : std::filesystem::path(path)) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::optional<ComponentList> relative_parts(const std::vector<std::string>& paths, const std::string& folder,
                                            std::size_t& index) {
  const std::vector<std::string> base = components(folder);
  while (index < paths.size()) {
    const std::vector<std::string> parts = components(paths[index++]);
    // Skips the folder itself, and keeps parts[i] below within range.
    if (parts.size() <= base.size()) continue;
    bool below = true;
    for (std::size_t i = 0; i < base.size(); ++i) {
      if (parts[i] != base[i]) {
        below = false;
        break;
      }
    }
    if (!below) continue;
    ComponentList rel;
    for (std::size_t i = base.size(); i < parts.size(); ++i) rel.push_back(parts[i]);
    return rel;
  }
  return std::nullopt;
}

bool component_list_less(const ComponentList& a, const ComponentList& b) {
  // std::string compares its bytes as unsigned values, a prefix first.
  return a < b;
}

void sort_paths(std::vector<ComponentList>& lists) {
  for (std::size_t i = 1; i < lists.size(); ++i) {
    ComponentList item = std::move(lists[i]);
    std::size_t j = i;
    while (j > 0 && component_list_less(item, lists[j - 1])) {
      lists[j] = std::move(lists[j - 1]);
      --j;
    }
    lists[j] = std::move(item);
  }
}

}  // namespace wendrel
