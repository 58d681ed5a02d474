#include "ops/mirror.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"
#include "ops/local_fs.h"
#include "ops/paths.h"
#include "ops/tree_copy.h"
#include "ops/tree_remove.h"

namespace wendrel {

namespace {

// Only these two say the local side lacks a path; any other failure to look
// at it (no permission, an I/O error, a loop of links) says nothing.
bool says_missing(int error) { return error == ENOENT || error == ENOTDIR; }

bool missing_error(const CoreError& e) { return e.os_code() && says_missing(*e.os_code()); }

// What the local twin of a remote entry is.
enum class LocalTwin { Missing, Folder, NotFolder, Unknown };

LocalTwin look_at_twin(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return says_missing(errno) ? LocalTwin::Missing : LocalTwin::Unknown;
  if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode) ? LocalTwin::Folder : LocalTwin::NotFolder;
  // A link is present; what it points to decides whether it stands for a
  // folder. A dangling one tells nothing, so its remote twin stays.
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return LocalTwin::Unknown;
  return S_ISDIR(target.st_mode) ? LocalTwin::Folder : LocalTwin::NotFolder;
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

Status plan_download(const std::string& local, const std::vector<FileEntry>& listing, const MaskList& masks,
                     std::vector<MirrorDelete>& out) {
  auto dir = LocalDir::open(local);
  if (!dir) {
    // A destination that is not there holds nothing to remove.
    if (missing_error(dir.error())) return ok_status();
    return std::move(dir).error();
  }
  // The files the source's names stand for locally, made on first need: on a
  // file system that ignores letter case, a.txt is the file A.txt was just
  // downloaded into, and must not be taken for an extra.
  std::optional<std::set<FileId>> source_files;
  auto is_source_file = [&](const std::string& path) {
    if (!source_files) {
      source_files.emplace();
      for (const FileEntry& r : listing) {
        if (!check_server_name(r.name)) continue;
        if (auto id = file_id(local_child(local, r.name))) source_files->insert(*id);
      }
    }
    const auto id = file_id(path);
    // An entry that cannot be looked at any more is left alone.
    return !id || source_files->count(*id) > 0;
  };
  for (;;) {
    auto next = dir->next(/*skip_unreadable=*/true);
    if (!next) return std::move(next).error();
    if (!next->has_value()) return ok_status();
    const LocalEntry& entry = **next;
    if (is_excluded(masks, entry.name, entry.is_folder)) continue;
    // Either form of the name counts, so a name the source holds is never
    // taken for one it lacks.
    bool on_source = false;
    for (const FileEntry& r : listing) {
      if (r.name == entry.name || r.name == entry.raw_name) {
        on_source = true;
        break;
      }
    }
    if (on_source) continue;
    std::string path = local_child(local, entry.raw_name);
    if (is_source_file(path)) continue;
    out.push_back({entry.name, std::move(path), entry.is_folder, false});
  }
}

// What the upload walk learnt of the local source besides the removals.
struct LocalSource {
  std::size_t unusable = 0;      // names that are not valid UTF-8, at every depth walked
  bool top_has_entries = false;  // the top folder holds an entry the masks leave in
};

// What one scan of a local folder saw of its entries, by name: the twin
// each stands for. Links are left out, as what they point to decides.
using ScannedTwins = std::unordered_map<std::string, LocalTwin>;

// The twin of a remote entry: from the scan when it saw that very name,
// else looked at (a name the scan lacks may still be there under other
// letter case, or have come since).
LocalTwin twin_of(const ScannedTwins& scanned, const std::string& name, const std::string& path) {
  if (auto it = scanned.find(name); it != scanned.end()) return it->second;
  return look_at_twin(path);
}

// Reads one local source folder through, counting its unusable names and
// noting what each entry is; a folder that cannot be read fails, as every
// remote entry would look unwanted without it.
Result<bool> scan_local_source(const std::string& local, const MaskList& masks, LocalSource& source,
                               ScannedTwins& scanned, bool byte_names) {
  auto dir = LocalDir::open(local);
  if (!dir) return std::move(dir).error();
  bool any = false;
  for (;;) {
    auto next = dir->next(/*skip_unreadable=*/true);
    if (!next) return std::move(next).error();
    if (!next->has_value()) return any;
    const LocalEntry& entry = **next;
    if (!entry.is_link) scanned[entry.raw_name] = entry.is_folder ? LocalTwin::Folder : LocalTwin::NotFolder;
    if (is_excluded(masks, entry.name, entry.is_folder)) continue;
    any = true;
    // A server that cannot hold such a name has no twin of it to tell from
    // an extra.
    if (!byte_names && !is_valid_utf8(entry.raw_name)) ++source.unusable;
  }
}

Status plan_upload(Transport& transport, const std::string& local, const std::string& remote, const MaskList& masks,
                   const std::string& rel, std::vector<MirrorDelete>& out, LocalSource& source, std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return too_deep(remote);
  ScannedTwins scanned;
  auto any = scan_local_source(local, masks, source, scanned, transport.features().byte_names);
  if (!any) return std::move(any).error();
  if (rel.empty()) source.top_has_entries = *any;
  // A destination folder that cannot be listed shows nothing to remove; the
  // copy pass reports what is wrong with it. Links to folders are marked as
  // far as the server can tell, so that the pass never descends into one and
  // deletes in the folder it names, outside the destination.
  auto listed = transport.list_for_delete(remote);
  if (!listed) return ok_status();
  for (const FileEntry& entry : *listed) {
    if (is_excluded(masks, entry.name, entry.is_dir)) continue;
    // A name that cannot be looked up locally, or sent back, cannot be
    // compared or removed; it stays.
    if (!check_walk_name(transport.features(), entry.name)) continue;
    const std::string remote_child = join_remote(remote, entry.name);
    const std::string local_path = local_child(local, entry.name);
    const std::string child_rel = join_rel(rel, entry.name);
    const LocalTwin twin = twin_of(scanned, entry.name, local_path);
    if (twin == LocalTwin::Unknown) continue;
    if (!is_real_remote_folder(entry)) {
      if (twin == LocalTwin::Missing) out.push_back({child_rel, remote_child, false, false});
      continue;
    }
    if (twin == LocalTwin::Folder) {
      WENDREL_TRY(plan_upload(transport, local_path, remote_child, masks, child_rel, out, source, depth + 1));
      continue;
    }
    out.push_back({child_rel, remote_child, true, twin == LocalTwin::NotFolder});
  }
  return ok_status();
}

// Why a mirror pass deletes nothing when its source looks empty: an empty
// source against a destination with entries is what a wrong folder, a
// missing mount or a server answering nothing look like.
CoreError empty_source_refusal(const std::string& source, std::size_t doomed) {
  return CoreError::protocol(source + " is empty; mirroring it would delete all " + std::to_string(doomed) +
                             (doomed == 1 ? " entry" : " entries") +
                             " at the destination, so nothing was deleted (confirm to delete them)");
}

CoreError unusable_refusal(std::size_t count, const std::string& where) {
  return CoreError::protocol(std::to_string(count) + (count == 1 ? " entry" : " entries") + " of " + where +
                             " couldn't be used, so the source isn't fully known and nothing was deleted");
}

Result<std::vector<MirrorDelete>> plan_download_deletes(Transport& transport, const std::string& local,
                                                        const std::string& remote, const MaskList& masks,
                                                        bool confirmed) {
  // The source folder must be shown to exist: a listing that answers
  // nothing (as some servers give for a folder that is not there) is
  // otherwise all it takes to empty the destination. A back end that cannot
  // tell relies on the listing alone.
  auto exists = transport.folder_exists(remote);
  if (exists && !*exists) return CoreError::protocol(remote + " is not a folder on the server, so nothing was deleted");
  if (!exists && exists.error().kind() != ErrorKind::NotImplemented) return std::move(exists).error();

  auto listed = transport.list(remote);
  if (!listed) return std::move(listed).error();
  // Entries the listing could not parse and names that are not one plain
  // component are names the source may hold: their local twins would look
  // unwanted.
  std::size_t unusable = transport.last_list_unusable();
  std::size_t source_entries = 0;
  for (const FileEntry& r : *listed) {
    if (is_excluded(masks, r.name, r.is_dir)) continue;
    ++source_entries;
    if (!check_server_name(r.name)) ++unusable;
  }
  if (unusable > 0) return unusable_refusal(unusable, remote);

  std::vector<MirrorDelete> out;
  WENDREL_TRY(plan_download(local, *listed, masks, out));
  if (source_entries == 0 && !out.empty() && !confirmed) return empty_source_refusal(remote, out.size());
  return out;
}

Result<std::vector<MirrorDelete>> plan_upload_deletes(Transport& transport, const std::string& local,
                                                      const std::string& remote, const MaskList& masks,
                                                      bool confirmed) {
  std::vector<MirrorDelete> out;
  LocalSource source;
  WENDREL_TRY(plan_upload(transport, local, remote, masks, "", out, source));
  if (source.unusable > 0) return unusable_refusal(source.unusable, local);
  if (!source.top_has_entries && !out.empty() && !confirmed) return empty_source_refusal(local, out.size());
  return out;
}

}  // namespace

Result<std::vector<MirrorDelete>> plan_mirror_deletes(Transport& transport, const std::string& local_folder,
                                                      const std::string& remote_folder, SyncDirection direction,
                                                      const MaskList& masks, bool confirmed) {
  if (direction == SyncDirection::Download)
    return plan_download_deletes(transport, local_folder, remote_folder, masks, confirmed);
  return plan_upload_deletes(transport, local_folder, remote_folder, masks, confirmed);
}

Status apply_mirror_delete(Transport& transport, SyncDirection direction, const MirrorDelete& entry) {
  if (direction == SyncDirection::Upload) {
    if (entry.tree) return remove_remote_tree(transport, entry.path);
    return transport.remove_file(entry.path);
  }
  std::error_code ec;
  if (entry.tree) std::filesystem::remove_all(entry.path, ec);  // links inside are removed, never followed
  else std::filesystem::remove(entry.path, ec);                 // a link goes, its target stays
  if (ec) return CoreError::io_os(ec.value());
  return ok_status();
}

}  // namespace wendrel
