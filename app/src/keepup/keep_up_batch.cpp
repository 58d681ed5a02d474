#include "keepup/keep_up_batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

#include "ops/file_transfer.h"
#include "ops/paths.h"
#include "ops/sync.h"
#include "ops/tree_copy.h"
#include "ops/tree_remove.h"
#include "ops/walkers.h"
#include "prefs/prefs.h"
#include "sync/sync_setup.h"

namespace wendrel::app {

namespace {

enum class LocalState { Gone, Folder, Other };

// Gone only when the system says the path is not there: a path that merely
// cannot be looked at (no permission) must never have its remote twin removed.
LocalState look_at(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? LocalState::Gone : LocalState::Other;
  return S_ISDIR(st.st_mode) ? LocalState::Folder : LocalState::Other;
}

std::string remote_append(const std::string& base, const std::string& component) {
  if (!base.empty() && base.back() == '/') return base + component;
  return base + "/" + component;
}

std::string join_text(const ComponentList& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Every component but the last against every mask; the last against every
// mask when it is a folder or gone (what was there may have been a folder:
// an excluded "build/" must not lose its remote twin), else against the
// masks that are not folder-only.
bool excluded(const MaskList& masks, const ComponentList& parts, LocalState state) {
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    for (const ExcludeMask& m : masks)
      if (glob_match(m.pattern, parts[i])) return true;
  for (const ExcludeMask& m : masks) {
    if (m.dir_only && state == LocalState::Other) continue;
    if (glob_match(m.pattern, parts.back())) return true;
  }
  return false;
}

bool proper_prefix(const ComponentList& prefix, const ComponentList& path) {
  return prefix.size() < path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool file_vanished(const CoreError& e) {
  return e.kind() == ErrorKind::Io && e.os_code() && (*e.os_code() == ENOENT || *e.os_code() == ENOTDIR);
}

const TreeCallback kIgnoreWalk = [](const TreeEvent&) { return true; };

// Remote entries as their parents' listings show them, each parent listed
// once per batch, with links to folders marked as far as the server can
// tell. Deleting by what the listing shows works the same on every
// protocol: an S3 DELETE of a key that does not exist succeeds, so "remove it
// as a file, else as a folder" would report a folder deleted and leave all
// it holds, or report a deletion of something that was never there.
class RemoteEntries {
 public:
  explicit RemoteEntries(Transport& transport) : transport_(transport) {}
  // The entry, or nothing when it is not there or its parent cannot be listed.
  std::optional<FileEntry> find(const std::string& parent, const std::string& name) {
    auto it = listings_.find(parent);
    if (it == listings_.end()) {
      auto listed = transport_.list_for_delete(parent);
      it = listings_.emplace(parent, listed ? std::optional(std::move(listed).value()) : std::nullopt).first;
    }
    if (!it->second) return std::nullopt;
    for (const FileEntry& e : *it->second)
      if (e.name == name) return e;
    return std::nullopt;
  }

 private:
  Transport& transport_;
  std::map<std::string, std::optional<std::vector<FileEntry>>> listings_;
};

}  // namespace

void apply_batch(Transport& transport, const KeepUpTarget& target, const std::vector<std::string>& paths,
                 BatchResult& result) {
  std::vector<ComponentList> lists;
  std::size_t index = 0;
  while (auto parts = relative_parts(paths, target.local, index)) lists.push_back(std::move(*parts));
  sort_paths(lists);
  lists.erase(std::unique(lists.begin(), lists.end()), lists.end());

  const TransferOptions options = published_transfer_options();
  std::vector<ComponentList> uploaded_folders;
  RemoteEntries remote_entries(transport);
  for (const ComponentList& parts : lists) {
    if (std::any_of(uploaded_folders.begin(), uploaded_folders.end(),
                    [&](const ComponentList& f) { return proper_prefix(f, parts); }))
      continue;
    std::filesystem::path local_path(target.local);
    for (const std::string& p : parts) local_path /= p;
    const LocalState state = look_at(local_path.string());
    if (excluded(target.masks, parts, state)) continue;
    const std::string rel = join_text(parts);
    std::string remote_path = target.remote;
    for (const std::string& p : parts) remote_path = remote_append(remote_path, p);

    std::string parent = target.remote;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent = remote_append(parent, parts[i]);

    if (state == LocalState::Gone) {
      if (!target.mirror) continue;
      // A remote path that goes through a link to a folder names something
      // outside the remote folder: it is never deleted.
      bool through_link = false;
      std::string above = target.remote;
      for (std::size_t i = 0; i + 1 < parts.size() && !through_link; ++i) {
        const std::optional<FileEntry> folder = remote_entries.find(above, parts[i]);
        through_link = folder && !is_real_remote_folder(*folder);
        above = remote_append(above, parts[i]);
      }
      if (through_link) continue;
      // Nothing there (created and deleted within the batch, or inside a
      // folder already deleted): nothing to record.
      const std::optional<FileEntry> entry = remote_entries.find(parent, parts.back());
      if (!entry) continue;
      const Status removed = is_real_remote_folder(*entry) ? remove_remote_tree(transport, remote_path)
                                                           : transport.remove_file(remote_path);
      if (removed) result.deleted.push_back(rel);
      continue;
    }
    std::string made = target.remote;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      made = remote_append(made, parts[i]);
      (void)transport.mkdir(made);
    }
    if (state == LocalState::Folder) {
      uploaded_folders.push_back(parts);
      auto sent = upload_tree(transport, local_path.string(), remote_path, target.masks, OverwriteMode::Overwrite,
                              kIgnoreWalk, options);
      if (sent) result.uploaded.push_back(rel + "/");
      else result.errors.push_back(format_core_error(sent.error()));
      continue;
    }
    auto sent = transfer_file(transport, {true, local_path.string(), remote_path, {}, options});
    if (sent) result.uploaded.push_back(rel);
    else if (!file_vanished(sent.error())) result.errors.push_back(format_core_error(sent.error()));
  }
}

void apply_full_pass(Transport& transport, const KeepUpTarget& target, BatchResult& result) {
  const std::string prefix =
      !target.remote.empty() && target.remote.back() == '/' ? target.remote : target.remote + "/";
  std::string current;
  const TreeCallback record = [&](const TreeEvent& ev) {
    if (const auto* start = std::get_if<tree_event::FileStart>(&ev)) {
      current.assign(start->path.data(), start->path.size());
    } else if (std::holds_alternative<tree_event::FileDone>(ev)) {
      result.uploaded.push_back(current.compare(0, prefix.size(), prefix) == 0 ? current.substr(prefix.size())
                                                                               : current);
    }
    return true;
  };
  SyncCounters counters;
  // Keep-up never confirms an empty source: a watched folder emptied by
  // mistake must not empty the server behind the user's back.
  const Status passes = run_sync_passes(transport, target.local, target.remote, SyncDirection::Upload, target.masks,
                                        target.mirror, /*confirm_empty=*/false, record, counters, &result.deleted);
  if (!passes) result.errors.push_back(format_core_error(passes.error()));
}

}  // namespace wendrel::app
