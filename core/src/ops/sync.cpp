#include "ops/sync.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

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
                     const MaskList& masks, const TreeCallback& callback, SyncCounters& counters) {
  WENDREL_TRY(create_local_folders(local));
  return for_each_download_step(transport, remote, local, masks, [&](const DownloadStep& step) -> Status {
    const FileEntry& entry = step.entry;
    if (entry.is_dir) return sync_download(transport, step.local_path, step.remote_child, masks, callback, counters);
    if (!copy_reason({entry.size, entry.mtime}, local_dest(step.local_path))) {
      ++counters.skipped;
      return ok_status();
    }
    auto received = download_one(transport, step.remote_child, step.local_path, entry.size, callback);
    if (!received) return std::move(received).error();
    counters.bytes += *received;
    ++counters.copied;
    return ok_status();
  });
}

Status sync_upload(Transport& transport, const std::string& local, const std::string& remote,
                   const MaskList& masks, const TreeCallback& callback, SyncCounters& counters) {
  (void)transport.mkdir(remote);
  auto listed = transport.list(remote);
  if (!listed) return std::move(listed).error();
  return for_each_upload_step(local, remote, masks, [&](const UploadStep& step) -> Status {
    const LocalEntry& entry = step.entry;
    if (entry.is_folder) return sync_upload(transport, step.local_path, step.remote_child, masks, callback, counters);
    if (!copy_reason({entry.size, entry.mtime}, remote_dest(*listed, entry.name))) {
      ++counters.skipped;
      return ok_status();
    }
    auto sent = upload_one(transport, step.local_path, step.remote_child, entry.size, callback);
    if (!sent) return std::move(sent).error();
    counters.bytes += *sent;
    ++counters.copied;
    return ok_status();
  }, &callback);
}

void mirror_download(const std::string& local, const std::vector<FileEntry>& remote_listing,
                     const MaskList& masks) {
  auto dir = LocalDir::open(local);
  if (!dir) return;
  for (;;) {
    auto next = dir->next(/*skip_unreadable=*/true);
    if (!next || !next->has_value()) return;
    const LocalEntry& entry = **next;
    if (is_excluded(masks, entry.name, entry.is_folder)) continue;
    // Either form of the name counts, so a name the source holds is never
    // taken for one it lacks.
    bool on_source = false;
    for (const FileEntry& r : remote_listing) {
      if (r.name == entry.name || r.name == entry.raw_name) {
        on_source = true;
        break;
      }
    }
    if (on_source) continue;
    const std::string path = local_child(local, entry.raw_name);
    std::error_code ec;
    if (entry.is_folder)
      std::filesystem::remove_all(path, ec);  // links inside are removed, never followed
    else
      std::filesystem::remove(path, ec);  // a link goes, its target stays
  }
}

void mirror_upload(Transport& transport, const std::string& local, const std::string& remote,
                   const MaskList& masks) {
  auto listed = transport.list(remote);
  if (!listed) return;
  // A local folder that cannot be read says nothing about what it holds.
  if (!LocalDir::open(local)) return;
  for (const FileEntry& entry : *listed) {
    if (is_excluded(masks, entry.name, entry.is_dir)) continue;
    // A name that cannot be looked up locally cannot be compared; it stays.
    if (!check_server_name(entry.name)) continue;
    const std::string remote_child = join_remote(remote, entry.name);
    const std::string local_path = local_child(local, entry.name);
    const LocalStatResult st = stat_local(local_path);
    if (!is_real_remote_folder(entry)) {
      if (local_known_missing(st)) (void)transport.remove_file(remote_child);
      continue;
    }
    if (st.stat && st.stat->is_folder) {
      mirror_upload(transport, local_path, remote_child, masks);
    } else if (st.stat || local_known_missing(st)) {
      (void)remove_listed_remote_folder(transport, remote_child);
    }
  }
}

Status plan_download(Transport& transport, const std::string& local, const std::string& remote,
                     const MaskList& masks, const std::string& rel, SyncPlan& plan) {
  return for_each_download_step(transport, remote, local, masks, [&](const DownloadStep& step) -> Status {
    const FileEntry& entry = step.entry;
    const std::string child_rel = join_rel(rel, entry.name);
    if (entry.is_dir) {
      const LocalStatResult st = stat_local(step.local_path);
      if (!st.stat || !st.stat->is_folder) plan.dirs.push_back(child_rel);
      return plan_download(transport, step.local_path, step.remote_child, masks, child_rel, plan);
    }
    if (auto reason = copy_reason({entry.size, entry.mtime}, local_dest(step.local_path)))
      plan.items.push_back({child_rel, entry.size, *reason});
    return ok_status();
  });
}

Status plan_upload(Transport& transport, const std::string& local, const std::string& remote,
                   const MaskList& masks, const std::string& rel, SyncPlan& plan) {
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
      return plan_upload(transport, step.local_path, step.remote_child, masks, child_rel, plan);
    }
    if (auto reason = copy_reason({entry.size, entry.mtime}, remote_dest(listing, entry.name)))
      plan.items.push_back({child_rel, entry.size, *reason});
    return ok_status();
  });
}

}  // namespace

Status sync_tree(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                 SyncDirection direction, const MaskList& masks, const TreeCallback& callback,
                 SyncCounters& counters) {
  if (direction == SyncDirection::Download)
    return sync_download(transport, local_folder, remote_folder, masks, callback, counters);
  return sync_upload(transport, local_folder, remote_folder, masks, callback, counters);
}

Status mirror_deletes(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                      SyncDirection direction, const MaskList& masks) {
  if (direction == SyncDirection::Download) {
    // Without the source's listing every local entry would look unwanted.
    auto listed = transport.list(remote_folder);
    if (listed) mirror_download(local_folder, *listed, masks);
  } else {
    mirror_upload(transport, local_folder, remote_folder, masks);
  }
  return ok_status();
}

Status plan_sync(Transport& transport, const std::string& local_folder, const std::string& remote_folder,
                 SyncDirection direction, const MaskList& masks, const std::string& rel, SyncPlan& plan) {
  if (direction == SyncDirection::Download)
    return plan_download(transport, local_folder, remote_folder, masks, rel, plan);
  return plan_upload(transport, local_folder, remote_folder, masks, rel, plan);
}

}  // namespace wendrel
