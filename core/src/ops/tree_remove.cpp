#include "ops/tree_remove.h"

#include "ops/tree_copy.h"

#include <optional>
#include <string_view>

namespace wendrel {

namespace {

struct ParentAndName {
  std::string path;  // without trailing "/"
  std::string parent;
  std::string name;
};

// The parent folder and last component of a remote path, or nothing for a
// path without a last component ("/", "").
std::optional<ParentAndName> split_remote(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  ParentAndName out;
  out.path.assign(path.data(), path.size());
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    out.parent = ".";
    out.name = out.path;
  } else {
    out.parent.assign(path.data(), slash == 0 ? 1 : slash);
    out.name.assign(path.data() + slash + 1, path.size() - slash - 1);
  }
  return out;
}

}  // namespace

Status remove_listed_remote_folder(Transport& transport, const std::string& folder, std::size_t depth) {
  if (depth > kMaxWalkDepth) return too_deep(folder);
  auto listed = transport.list_for_delete(folder);
  if (!listed) return std::move(listed).error();
  for (const FileEntry& entry : *listed) {
    const std::string child = join_remote(folder, entry.name);
    if (entry.is_dir && !entry.is_symlink) {
      WENDREL_TRY(remove_listed_remote_folder(transport, child, depth + 1));
    } else {
      // Files, and links of every kind: a link goes, its target stays.
      WENDREL_TRY(transport.remove_file(child));
    }
  }
  return transport.remove_dir(folder);
}

Status remove_remote_tree(Transport& transport, const std::string& folder) {
  // Listing the path would follow a link to a folder, and the walk would then
  // empty the link's target. The transport has no way to look at a path
  // without following links, so the parent's entry for it decides.
  if (auto split = split_remote(folder)) {
    auto siblings = transport.list_for_delete(split->parent);
    if (!siblings) return std::move(siblings).error();
    for (const FileEntry& entry : *siblings) {
      if (entry.name == split->name && entry.is_symlink) return transport.remove_file(split->path);
    }
  }
  return remove_listed_remote_folder(transport, folder);
}

}  // namespace wendrel
