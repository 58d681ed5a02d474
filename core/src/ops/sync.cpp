#include "ops/sync.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/utf8.h"
#include "ops/local_fs.h"
#include "ops/tree_copy.h"
#include "ops/tree_remove.h"

namespace wendrel {

const char* sync_reason_text(SyncReason reason) {
  switch (reason) {
    case SyncReason::Missing: return "missing";
    case SyncReason::SizeDiffers: return "size differs";
    case SyncReason::Newer: return "newer";
  }
  return "missing";
}

namespace {

struct FileFacts {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
};

// The copy decision for one source file against its destination (nothing
// when the destination does not exist); nothing back means "leave it".
std::optional<SyncReason> copy_reason(const FileFacts& source, const std::optional<FileFacts>& dest) {
  if (!dest) return SyncReason::Missing;
  if (source.size != dest->size) return SyncReason::SizeDiffers;
  if (newer_beyond_tolerance(source.mtime, dest->mtime)) return SyncReason::Newer;
  return std::nullopt;
}

std::optional<FileFacts> local_dest(const std::string& path) {
  const LocalStatResult st = stat_local(path);
  if (!st.stat) return std::nullopt;
  return FileFacts{st.stat->size, st.stat->mtime};
}

std::optional<FileFacts> remote_dest(const std::vector<FileEntry>& listing, const std::string& name) {
  const FileEntry* e = find_remote_file(listing, name);
  if (e == nullptr) return std::nullopt;
  return FileFacts{e->size, e->mtime};
}

std::string join_rel(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

// Only these say that the local side lacks the entry; any other failure to
// look at it (no permission, I/O error, a link loop) says nothing.
bool local_known_missing(const LocalStatResult& st) {
  return !st.stat && (st.error == ENOENT || st.error == ENOTDIR);
}

Status sync_download(Transport& transport, const std::string& local, const std::string& remote,
                     const MaskList& masks, const TreeCallback& callback, SyncCounters& counters, WalkSkips& skips) {
  WENDREL_TRY(create_local_folders(local));
  return for_each_download_step(transport, remote, local, masks, [&](const DownloadStep& step) -> Status {
    const FileEntry& entry = step.entry;
    if (entry.is_dir)
      return sync_download(transport, step.local_path, step.remote_child, masks, callback, counters, skips);
    if (!copy_reason({entry.size, entry.mtime}, local_dest(step.local_path))) {
      ++counters.skipped;
      return ok_status();
    }
    auto received = download_one(transport, step.remote_child, step.local_path, entry.size, callback);
    if (!received) return std::move(received).error();
    counters.bytes += *received;
    ++counters.copied;
    return ok_status();
  }, skips, &callback);
}

Status sync_upload(Transport& transport, const std::string& local, const std::string& remote,
                   const MaskList& masks, const TreeCallback& callback, SyncCounters& counters, WalkSkips& skips) {
  (void)transport.mkdir(remote);
  auto listed = transport.list(remote);
  if (!listed) return std::move(listed).error();
  return for_each_upload_step(local, remote, masks, [&](const UploadStep& step) -> Status {
    const LocalEntry& entry = step.entry;
    if (entry.is_folder)
      return sync_upload(transport, step.local_path, step.remote_child, masks, callback, counters, skips);
    if (!copy_reason({entry.size, entry.mtime}, remote_dest(*listed, entry.name))) {
      ++counters.skipped;
      return ok_status();
    }
    auto sent = upload_one(transport, step.local_path, step.remote_child, entry.size, callback);
    if (!sent) return std::move(sent).error();
    counters.bytes += *sent;
    ++counters.copied;
    return ok_status();
  }, skips, &callback);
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

Status mirror_download(Transport& transport, const std::string& local, const std::string& remote,
                       const MaskList& masks, bool confirmed) {
  // The source folder must be shown to exist: a listing that answers
  // nothing is otherwise all it takes to empty the destination.
  auto exists = transport.folder_exists(remote);
  if (exists && !*exists)
    return CoreError::protocol(remote + " is not a folder on the server, so nothing was deleted");
  if (!exists && exists.error().kind() != ErrorKind::NotImplemented) return std::move(exists).error();
  // Without the source's listing every local entry would look unwanted.
  auto listed = transport.list(remote);
  if (!listed) return ok_status();
  std::size_t unusable = transport.last_list_unusable();
  std::size_t source_entries = 0;
  for (const FileEntry& r : *listed) {
    if (is_excluded(masks, r.name, r.is_dir)) continue;
    ++source_entries;
    if (!check_server_name(r.name)) ++unusable;
  }
  if (unusable > 0) return unusable_refusal(unusable, remote);

  auto dir = LocalDir::open(local);
  if (!dir) return ok_status();
  std::vector<LocalEntry> doomed;
  for (;;) {
    auto next = dir->next(/*skip_unreadable=*/true);
    if (!next || !next->has_value()) break;
    LocalEntry& entry = **next;
    if (is_excluded(masks, entry.name, entry.is_folder)) continue;
    // Either form of the name counts, so a name the source holds is never
    // taken for one it lacks.
    bool on_source = false;
    for (const FileEntry& r : *listed) {
      if (r.name == entry.name || r.name == entry.raw_name) {
        on_source = true;
        break;
      }
    }
    if (!on_source) doomed.push_back(std::move(entry));
  }
  if (source_entries == 0 && !doomed.empty() && !confirmed) return empty_source_refusal(remote, doomed.size());
  for (const LocalEntry& entry : doomed) {
    const std::string path = local_child(local, entry.raw_name);
    std::error_code ec;
    if (entry.is_folder)
      std::filesystem::remove_all(path, ec);  // links inside are removed, never followed
    else
      std::filesystem::remove(path, ec);  // a link goes, its target stays
  }
  return ok_status();
}

// What the upload mirror would remove, gathered before anything is removed.
struct UploadDeletes {
  struct Item {
    std::string path;
    bool folder = false;
  };
  std::vector<Item> items;
  std::size_t unusable = 0;  // local names that are not valid UTF-8
};

// Whether the local folder has an entry the masks leave in, counting local
// names that are not valid UTF-8 into unusable.
bool scan_local_source(const std::string& local, const MaskList& masks, UploadDeletes& out) {
  auto dir = LocalDir::open(local);
  if (!dir) return false;
  bool any = false;
  for (;;) {
    auto next = dir->next(/*skip_unreadable=*/true);
    if (!next || !next->has_value()) break;
    const LocalEntry& entry = **next;
    if (is_excluded(masks, entry.name, entry.is_folder)) continue;
    any = true;
    if (!is_valid_utf8(entry.raw_name)) ++out.unusable;
  }
  return any;
}

void gather_upload_deletes(Transport& transport, const std::string& local, const std::string& remote,
                           const MaskList& masks, UploadDeletes& out) {
  auto listed = transport.list(remote);
  if (!listed) return;
  // A local folder that cannot be read says nothing about what it holds.
  if (!LocalDir::open(local)) return;
  (void)scan_local_source(local, masks, out);
  for (const FileEntry& entry : *listed) {
    if (is_excluded(masks, entry.name, entry.is_dir)) continue;
    // A name that cannot be looked up locally cannot be compared; it stays.
    if (!check_server_name(entry.name)) continue;
    const std::string remote_child = join_remote(remote, entry.name);
    const std::string local_path = local_child(local, entry.name);
    const LocalStatResult st = stat_local(local_path);
    if (!is_real_remote_folder(entry)) {
      if (local_known_missing(st)) out.items.push_back({remote_child, false});
      continue;
    }
    if (st.stat && st.stat->is_folder) {
      gather_upload_deletes(transport, local_path, remote_child, masks, out);
    } else if (st.stat || local_known_missing(st)) {
      out.items.push_back({remote_child, true});
    }
  }
}

Status mirror_upload(Transport& transport, const std::string& local, const std::string& remote,
                     const MaskList& masks, bool confirmed) {
  UploadDeletes planned;
  gather_upload_deletes(transport, local, remote, masks, planned);
  if (planned.unusable > 0) return unusable_refusal(planned.unusable, local);
  if (planned.items.empty()) return ok_status();
  UploadDeletes top;
  if (!scan_local_source(local, masks, top) && !confirmed) return empty_source_refusal(local, planned.items.size());
  for (const auto& item : planned.items) {
    if (item.folder)
      (void)remove_listed_remote_folder(transport, item.path);
    else
      (void)transport.remove_file(item.path);
  }
  return ok_status();
}

Status plan_download(Transport& transport, const std::string& local, const std::string& remote,
                     const MaskList& masks, const std::string& rel, SyncPlan& plan, WalkSkips& skips) {
  return for_each_download_step(transport, remote, local, masks, [&](const DownloadStep& step) -> Status {
    const FileEntry& entry = step.entry;
    const std::string child_rel = join_rel(rel, entry.name);
    if (entry.is_dir) {
      const LocalStatResult st = stat_local(step.local_path);
      if (!st.stat || !st.stat->is_folder) plan.dirs.push_back(child_rel);
      return plan_download(transport, step.local_path, step.remote_child, masks, child_rel, plan, skips);
    }
    if (auto reason = copy_reason({entry.size, entry.mtime}, local_dest(step.local_path)))
      plan.items.push_back({child_rel, entry.size, *reason});
    return ok_status();
  }, skips);
}

Status plan_upload(Transport& transport, const std::string& local, const std::string& remote,
                   const MaskList& masks, const std::string& rel, SyncPlan& plan, WalkSkips& skips) {
  // The preview creates nothing, so a remote folder not there yet (or not
  // readable) is compared as empty.
  std::vector<FileEntry> listing;
  if (auto listed = transport.list(remote)) listing = std::move(listed).value();
  return for_each_upload_step(local, remote, masks, [&](const UploadStep& step) -> Status {
    const LocalEntry& entry = step.entry;
    const std::string child_rel = join_rel(rel, entry.name);
    if (entry.is_folder) {
      bool remote_has_folder = false;
      for (const FileEntry& r : listing) {
        if (r.is_dir && r.name == entry.name) {
          remote_has_folder = true;
          break;
        }
      }
      if (!remote_has_folder) plan.dirs.push_back(child_rel);
      return plan_upload(transport, step.local_path, step.remote_child, masks, child_rel, plan, skips);
    }
    if (auto reason = copy_reason({entry.size, entry.mtime}, remote_dest(listing, entry.name)))
      plan.items.push_back({child_rel, entry.size, *reason});
    return ok_status();
  }, skips);
}

}  // namespace

Status sync_tree(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                 SyncDirection direction, const MaskList& masks, const TreeCallback& callback,
                 SyncCounters& counters) {
  WalkSkips skips;
  if (direction == SyncDirection::Download)
    WENDREL_TRY(sync_download(transport, local_folder, remote_folder, masks, callback, counters, skips));
  else
    WENDREL_TRY(sync_upload(transport, local_folder, remote_folder, masks, callback, counters, skips));
  return skips.result();
}

Status mirror_deletes(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                      SyncDirection direction, const MaskList& masks, bool confirmed) {
  if (direction == SyncDirection::Download) return mirror_download(transport, local_folder, remote_folder, masks, confirmed);
  return mirror_upload(transport, local_folder, remote_folder, masks, confirmed);
}

Status plan_sync(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                 SyncDirection direction, const MaskList& masks, const std::string& rel, SyncPlan& plan) {
  WalkSkips skips;
  if (direction == SyncDirection::Download)
    WENDREL_TRY(plan_download(transport, local_folder, remote_folder, masks, rel, plan, skips));
  else
    WENDREL_TRY(plan_upload(transport, local_folder, remote_folder, masks, rel, plan, skips));
  return skips.result();
}

}  // namespace wendrel
