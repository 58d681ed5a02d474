/*
 * Finishes a move by deleting at the source the files whose copy can be confirmed. During the
 * copy, the callback from MoveRecord::watch notes each completed file as it was read;
 * finish_folder_move then goes through the source depth first and removes a file only if it is
 * recorded, unchanged, and present at the destination with the recorded size. Folders go once they
 * are empty. For a single file, read_move_source has to run before the copy and finish_file_move
 * after it. What fails a check stays, counted in MoveOutcome rather than raised as an error.
 */
#include "ops/tree_move.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "ops/local_fs.h"
#include "ops/paths.h"
#include "ops/tree_copy.h"
#include "transport/local_file.h"

namespace wendrel {

namespace {

constexpr std::size_t kKeptNamesShown = 5;

// The folder and the last name of a remote path.
std::pair<std::string, std::string> folder_and_name(const std::string& path) {
  // "a.txt" gives "." and "a.txt", "/a.txt" gives "/" and "a.txt", "/x/a.txt" gives "/x" and
  // "a.txt".
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool local_has_size(const std::string& path, std::uint64_t size) {
  const LocalStatResult st = stat_local(path);
  return st.stat && !st.stat->is_folder && st.stat->size == size;
}

bool remote_has_size(const std::vector<FileEntry>& listing, const std::string& name, std::uint64_t size) {
  const FileEntry* e = find_remote_file(listing, name);
  return e != nullptr && e->size == size;
}

// The remote source is still the file the copy read.
bool remote_unchanged(const FileEntry& now, const MoveRecord::Source& read) {
  return !now.is_dir && now.size == read.size && now.mtime == read.mtime;
}

bool local_unchanged(const std::string& path, const MoveRecord::Source& read) {
  if (!read.identity) return false;
  const auto now = local_identity(path);
  return now && *now == *read.identity;
}

// Every level of the recursion shares one out; the bool that folder returns tells the level above
// whether it may remove that folder.
struct UploadClear {
  Transport& transport;
  const MoveRecord& record;
  const MaskList& masks;
  MoveOutcome& out;

  // Clears what the move copied from one local folder; true when the folder
  // ended empty.
  bool folder(const std::string& local, const std::string& remote, const std::string& rel) {
    auto dir = LocalDir::open(local);
    if (!dir) {
      out.keep(rel.empty() ? "." : rel);
      return false;
    }
    std::optional<std::vector<FileEntry>> dest;  // the destination's listing, read when first needed
    // Set even when the listing fails, so that a failure is not retried for each further file;
    // dest then stays empty and those files are kept.
    bool dest_read = false;
    bool empty = true;
    for (;;) {
      auto next = dir->next(/*skip_unreadable=*/false);
      if (!next || !next->has_value()) {
        if (!next) empty = false;  // the rest of the folder can't be told
        break;
      }
      const LocalEntry& e = **next;
      const std::string child_rel = join_rel(rel, e.name);
      const std::string child = local_child(local, e.raw_name);
      // These are the entries the upload walk passes over; it never copied them, so they stay and
      // keep their folder from being removed.
      if (is_excluded(masks, e.name, e.is_folder) || e.is_special ||
          (!transport.features().byte_names && !is_valid_utf8(e.raw_name)) ||
          !check_walk_name(transport.features(), e.name).ok() || (!e.is_folder && is_transfer_temp_name(e.raw_name))) {
        out.keep(child_rel);
        empty = false;
        continue;
      }
      const std::string remote_child = join_remote(remote, e.name);
      if (e.is_folder) {
        if (folder(child, remote_child, child_rel)) {
          if (::rmdir(child.c_str()) == 0) continue;
          out.keep(child_rel);
        }
        empty = false;
        continue;
      }
      const auto read = record.find(child);
      if (read && !dest_read) {
        dest_read = true;
        if (auto listed = transport.list(remote)) dest = std::move(listed).value();
      }
      // Unlinking comes last in the chain, so it runs only when the checks before it have passed.
      // A file recorded with 100 bytes stays if the destination lists 90.
      if (!read || !dest || !remote_has_size(*dest, e.name, read->size) || !local_unchanged(child, *read) ||
          ::unlink(child.c_str()) != 0) {
        out.keep(child_rel);
        empty = false;
        continue;
      }
      ++out.removed;
    }
    return empty;
  }
};

// Mirrors UploadClear with the roles swapped: the remote listing shows the source as it is now,
// and each destination file is looked up on the local disk.
struct DownloadClear {
  Transport& transport;
  const MoveRecord& record;
  const MaskList& masks;
  MoveOutcome& out;

  bool folder(const std::string& remote, const std::string& local, const std::string& rel) {
    // Links to folders are marked by everything the server can be asked: the
    // clean-up never enters one, so nothing outside the moved folder goes,
    // even where the copy's listing took a link for a folder.
    auto listed = transport.list_for_delete(remote);
    if (!listed) {
      out.keep(rel.empty() ? "." : rel);
      return false;
    }
    // Names the listing left out are still on the server, so the folder can't count as empty; they
    // are kept as one item under the folder's name.
    bool empty = transport.last_list_unusable() == 0;
    if (!empty) out.keep(rel.empty() ? "." : rel);
    const TransportFeatures features = transport.features();
    for (const FileEntry& e : *listed) {
      const std::string child_rel = join_rel(rel, e.name);
      if (is_excluded(masks, e.name, e.is_dir) || is_remote_folder_link(e) || !check_walk_name(features, e.name).ok()) {
        out.keep(child_rel);
        empty = false;
        continue;
      }
      const std::string child = join_remote(remote, e.name);
      const std::string local_path = local_child(local, e.name);
      if (e.is_dir) {
        if (folder(child, local_path, child_rel)) {
          if (transport.remove_dir(child).ok()) continue;
          out.keep(child_rel);
        }
        empty = false;
        continue;
      }
      const auto read = record.find(child);
      if (!read || !remote_unchanged(e, *read) || !local_has_size(local_path, read->size) ||
          !transport.remove_file(child).ok()) {
        out.keep(child_rel);
        empty = false;
        continue;
      }
      ++out.removed;
    }
    return empty;
  }
};

}  // namespace

void MoveOutcome::keep(const std::string& name) {
  // With 8 items kept, kept is 8 while kept_names holds the first 5.
  ++kept;
  if (kept_names.size() < kKeptNamesShown) kept_names.push_back(name);
}

std::optional<LocalIdentity> local_identity(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself rather than its target, which matches unlink in the clean-up:
  // that removes the link.
  if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return std::nullopt;
  // The change time catches a rewrite that kept the size and put the modification time back, as
  // programs can't set it directly.
  return LocalIdentity{static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::uint64_t>(st.st_size),
                       st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec,
                       st.st_ctim.tv_nsec};
}

TreeCallback MoveRecord::watch(TreeCallback inner) {
  struct Current {
    std::string source;
    Source what;
    bool open = false;
  };
  // Copies of the returned callback share this state, which pairs a FileDone with the FileStart
  // before it. The callback also holds this, so the record must outlive it.
  auto current = std::make_shared<Current>();
  return [this, inner = std::move(inner), current](const TreeEvent& e) {
    if (const auto* start = std::get_if<tree_event::FileStart>(&e)) {
      // A copy that failed sends no FileDone, so the earlier file is dropped here, before the next
      // one is taken up.
      current->open = false;
      if (!start->download) {
        // Read before the first byte: a change during the copy shows later.
        auto identity = local_identity(std::string(start->local));
        // An identity of another size than the walk read can't vouch for the copy; open stays
        // false and the file, unrecorded, stays at the source.
        if (identity && identity->size == start->size) {
          *current = {std::string(start->local), {start->size, start->mtime, identity}, true};
        }
      } else {
        *current = {std::string(start->path), {start->size, start->mtime, std::nullopt}, true};
      }
    } else if (std::holds_alternative<tree_event::FileDone>(e) && current->open) {
      current->open = false;
      // Recorded before inner answers, so a cancel on this event still leaves the finished file in
      // the record.
      add(current->source, current->what);
    }
    return inner(e);
  };
}

void MoveRecord::add(const std::string& source, Source what) {
  std::lock_guard<std::mutex> g(lock_);
  by_source_[source] = std::move(what);
}

std::optional<MoveRecord::Source> MoveRecord::find(const std::string& source) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = by_source_.find(source);
  if (it == by_source_.end()) return std::nullopt;
  return it->second;
}

MoveOutcome finish_folder_move(Transport& transport, const MoveRecord& record, bool upload,
                               const std::string& local_folder, const std::string& remote_folder,
                               const MaskList& masks) {
  MoveOutcome out;
  if (upload) {
    UploadClear clear{transport, record, masks, out};
    if (clear.folder(local_folder, remote_folder, "") && ::rmdir(local_folder.c_str()) != 0) out.keep(".");
  } else {
    DownloadClear clear{transport, record, masks, out};
    if (clear.folder(remote_folder, local_folder, "") && !transport.remove_dir(remote_folder).ok()) out.keep(".");
  }
  return out;
}

std::optional<MoveRecord::Source> read_move_source(Transport& transport, bool upload, const std::string& local,
                                                   const std::string& remote) {
  if (upload) {
    auto identity = local_identity(local);
    if (!identity) return std::nullopt;
    return MoveRecord::Source{identity->size, std::nullopt, identity};
  }
  const auto [folder, name] = folder_and_name(remote);
  auto listed = transport.list(folder);
  if (!listed) return std::nullopt;
  const FileEntry* e = find_remote_file(*listed, name);
  if (!e) return std::nullopt;
  return MoveRecord::Source{e->size, e->mtime, std::nullopt};
}

MoveOutcome finish_file_move(Transport& transport, const std::optional<MoveRecord::Source>& source, bool upload,
                             const std::string& local, const std::string& remote) {
  MoveOutcome out;
  const auto [folder, name] = folder_and_name(remote);
  // One listing serves both directions: for an upload it shows the destination, for a download the
  // source as it is now.
  auto listed = transport.list(folder);
  bool removed = false;
  if (source && listed) {
    if (upload) {
      removed = remote_has_size(*listed, name, source->size) && local_unchanged(local, *source) &&
                ::unlink(local.c_str()) == 0;
    } else {
      const FileEntry* now = find_remote_file(*listed, name);
      removed = now != nullptr && remote_unchanged(*now, *source) && local_has_size(local, source->size) &&
                transport.remove_file(remote).ok();
    }
  }
  // An absent source, a failed listing, a failed check and a failed delete all end here as one
  // kept file.
  if (removed) ++out.removed;
  else out.keep(name);
  return out;
}

}  // namespace wendrel
