#pragma once
// Changed local paths as lists of components below a watched folder, and the
// order in which they are applied (a folder before what lies in it).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace wendrel {

using ComponentList = std::vector<std::string>;

// A name below a path relative to a walk's top folder ("" is the top itself).
inline std::string join_rel(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

// From paths[index] on: the component list of the next path that lies below
// folder (compared by whole components), each component with its bytes as
// the path gave them; paths outside the folder and the folder itself are
// skipped. index is advanced past the path used. Nothing once the
// paths are used up.
std::optional<ComponentList> relative_parts(const std::vector<std::string>& paths, const std::string& folder,
                                            std::size_t& index);

// The order of component lists: component by component from the outermost,
// each compared byte by byte (a prefix first); a shorter list that is a
// prefix of the other first. [a] < [a, b] < [a0] < [b].
bool component_list_less(const ComponentList& a, const ComponentList& b);

// Sorts stably by component_list_less, inserting one list at a time; equal
// lists keep their order.
void sort_paths(std::vector<ComponentList>& lists);

}  // namespace wendrel
