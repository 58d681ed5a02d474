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

// Empties the folder depth-first and removes it; false back when something
// in it had to stay (noted in stayed), and the folder then stays too, with
// every folder above it: a folder that still holds entries is never sent its
// removal (S3 would answer it with success and the folder would still show).
Result<bool> remove_folder_tree(Transport& transport, const std::string& folder, std::size_t depth, WalkSkips& stayed) {
  if (depth > kMaxWalkDepth) return too_deep(folder);
  auto listed = transport.list_for_delete(folder);
  if (!listed) return std::move(listed).error();
  bool emptied = true;
  if (const std::size_t left_out = transport.last_list_unusable()) {
    stayed.add(std::to_string(left_out) + " in " + shown_entry_name(folder) + " with names that can't be used",
               left_out);
    emptied = false;
  }
  const TransportFeatures features = transport.features();
  for (const FileEntry& entry : *listed) {
    // A name that is not one plain component would name another entry; one
    // the back end cannot carry cannot be removed through it.
    if (Status usable = check_walk_name(features, entry.name); !usable) {
      stayed.add(usable.error().payload() + " (in " + shown_entry_name(folder) + ")");
      emptied = false;
      continue;
    }
    const std::string child = join_remote(folder, entry.name);
    if (is_real_remote_folder(entry)) {
      auto removed = remove_folder_tree(transport, child, depth + 1, stayed);
      if (!removed) return std::move(removed).error();
      emptied = emptied && *removed;
    } else {
      // Files, and links of every kind: a link goes, its target stays.
      WENDREL_TRY(transport.remove_file(child));
    }
  }
  if (!emptied) return false;
  WENDREL_TRY(transport.remove_dir(folder));
  return true;
}

}  // namespace

Status remove_listed_remote_folder(Transport& transport, const std::string& folder, std::size_t depth) {
  WalkSkips stayed;
  auto removed = remove_folder_tree(transport, folder, depth, stayed);
  if (!removed) return std::move(removed).error();
  if (*removed) return ok_status();
  const Status why = stayed.result();
  return CoreError::protocol("\u201c" + shown_entry_name(folder) + "\u201d was not removed: " + why.error().payload())
      .with_reason(ErrorReason::NotEmpty);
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
