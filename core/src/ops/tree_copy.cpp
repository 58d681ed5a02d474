/*
 * Walks one level of a local or remote folder, handing each usable entry to a visitor, copies
 * single files with their events, and gathers what a walk passes over or fails on. The two walkers
 * do not descend by themselves: that is left to visit, which can call them again with nested set.
 * WalkSkips::fail returns an error that ends_walk accepts and records any other, so that the walk
 * goes on. Ok from a walker thus doesn't mean that everything was used; the caller must end the
 * job with result().
 */
#include "ops/tree_copy.h"

#include "ops/file_transfer.h"

#include "base/utf8.h"
#include "transport/local_file.h"

namespace wendrel {

CoreError too_deep(const std::string& folder) {
  return CoreError::protocol("the folder tree goes deeper than " + std::to_string(kMaxWalkDepth) +
                             " levels; stopped at " + folder);
}

// The pointer refers into listing and holds only while that vector lives unchanged. A link to a
// file is found too, since is_dir alone is tested.
const FileEntry* find_remote_file(const std::vector<FileEntry>& listing, std::string_view name) {
  for (const FileEntry& e : listing)
    if (!e.is_dir && e.name == name) return &e;
  return nullptr;
}

std::string shown_entry_name(std::string_view name) {
  std::string shown;
  // Replacing comes first, so the loop works on valid UTF-8, where a CR or LF byte is never part
  // of a longer character.
  for (char c : to_valid_utf8(name)) {
    if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n";
    else shown += c;
  }
  return shown;
}

namespace {

bool name_breaks_line(std::string_view name) { return name.find_first_of("\r\n") != std::string_view::npos; }

// The first few lines, then how many more there are.
std::string walk_lines_text(const std::vector<std::string>& lines) {
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < kShown; ++i) text += (i ? "; " : "") + lines[i];
  // Seven lines give the first five joined by "; " and then "; and 2 more"; five or fewer give no
  // tail.
  if (lines.size() > kShown) text += "; and " + std::to_string(lines.size() - kShown) + " more";
  return text;
}

// An error of the given kind with its own text.
CoreError walk_error_of_kind(ErrorKind kind, std::string text) {
  switch (kind) {
    case ErrorKind::Io: return CoreError::io_message(std::move(text));
    case ErrorKind::NotImplemented: return CoreError::not_implemented(std::move(text));
    default: return CoreError::protocol(std::move(text));
  }
}

}  // namespace

Status check_walk_name(const TransportFeatures& features, std::string_view name) {
  WENDREL_TRY(check_server_name(name));
  if (features.line_break_names_refused && name_breaks_line(name))
    return CoreError::protocol("\u201c" + shown_entry_name(name) +
                               "\u201d holds a line break, which the server's commands can't carry");
  return ok_status();
}

bool ends_walk(const CoreError& error) {
  switch (error.kind()) {
    case ErrorKind::Cancelled:
    case ErrorKind::Connection:
    case ErrorKind::Auth:
    case ErrorKind::UnknownHostKey:
    case ErrorKind::HostKeyMismatch: return true;
    default: break;
  }
  // A kind not listed above can still end the walk through its reason: an Io error with NoSpace
  // does, one without a listed reason stays the entry's own.
  switch (error.reason()) {
    case ErrorReason::Timeout:
    case ErrorReason::NoSpace:
    case ErrorReason::QuotaExceeded: return true;
    default: return false;
  }
}

// One line may stand for a group, so count is not lines.size(): a listing that left out 3 names
// adds one line and 3 to count.
void WalkSkips::add(std::string line, std::size_t n, bool from_server) {
  lines.push_back(std::move(line));
  count += n;
  remote = remote || from_server;
}

Status WalkSkips::fail(const std::string& path, const CoreError& error) {
  if (ends_walk(error)) return error;
  failed_lines.push_back("\u201c" + shown_entry_name(path) + "\u201d \u2014 " + error.payload());
  // Only the first failure is kept whole, because result() takes its kind and reason from it;
  // later ones add just a line.
  if (!first_failure) first_failure = error;
  return ok_status();
}

void WalkSkips::merge(WalkSkips other) {
  for (std::string& line : other.lines) lines.push_back(std::move(line));
  count += other.count;
  remote = remote || other.remote;
  for (std::string& line : other.failed_lines) failed_lines.push_back(std::move(line));
  // This object's failure wins over the other's, so the order of merging decides which kind and
  // reason result() gives.
  if (!first_failure) first_failure = std::move(other.first_failure);
}

Status WalkSkips::result() const {
  if (empty()) return ok_status();
  // The first few lines name what failed or was skipped; the count gives the rest.
  std::string text;
  if (!failed_lines.empty()) {
    const std::size_t n = failed_lines.size();
    text = std::to_string(n) + (n == 1 ? " entry" : " entries") + " failed: " + walk_lines_text(failed_lines);
  }
  if (count > 0) {
    if (!text.empty()) text += "; ";
    text += std::to_string(count) + (count == 1 ? " entry" : " entries") + " skipped: " + walk_lines_text(lines);
  }
  // A failure outranks skips in choosing the kind. One Io failure and two skipped server names
  // give an Io error reading "1 entry failed: ...; 2 entries skipped: ...".
  if (first_failure)
    return walk_error_of_kind(first_failure->kind(), std::move(text)).with_reason(first_failure->reason());
  if (remote) return CoreError::protocol(std::move(text));
  return CoreError::io_message(std::move(text));
}

namespace {

// Frames copy with its events. When copy fails, its error is returned without a FileDone, so a
// listener must be ready for a FileStart that follows an unfinished file.
template <class Copy>
Result<std::uint64_t> copy_one(bool download, const std::string& remote, const std::string& local, std::uint64_t size,
                               std::optional<std::int64_t> mtime, const TreeCallback& callback, Copy&& copy) {
  if (!callback(tree_event::FileStart{download, size, remote, local, mtime})) return CoreError::cancelled();
  Result<std::uint64_t> bytes = copy(forward_progress(callback));
  if (!bytes) return bytes;
  // A refusal here reports Cancelled although the file has already been copied.
  if (!callback(tree_event::FileDone{})) return CoreError::cancelled();
  return bytes;
}

}  // namespace

Result<std::uint64_t> upload_one(Transport& transport, const std::string& local, const std::string& remote,
                                 std::uint64_t size, const TreeCallback& callback, std::optional<std::int64_t> mtime,
                                 const TransferOptions& options) {
  return copy_one(false, remote, local, size, mtime, callback, [&](const ProgressFn& progress) {
    return transfer_file(transport, {true, local, remote, {}, options}, progress);
  });
}

Result<std::uint64_t> download_one(Transport& transport, const std::string& remote, const std::string& local,
                                   std::uint64_t size, const TreeCallback& callback,
                                   std::optional<std::int64_t> mtime) {
  return copy_one(true, remote, local, size, mtime, callback, [&](const ProgressFn& progress) {
    return transfer_file(transport, {false, local, remote, {}, {}}, progress);
  });
}

Status for_each_upload_step(const std::string& local_folder, const std::string& remote_folder, const MaskList& masks,
                            const std::function<Status(const UploadStep&)>& visit, WalkSkips& skips,
                            const TreeCallback* report, const TransportFeatures& features, bool nested) {
  auto dir = LocalDir::open(local_folder);
  if (!dir) return nested ? skips.fail(local_folder, dir.error()) : std::move(dir).error();
  for (;;) {
    auto next = dir->next();
    // Entries visited before a read error stay done; a nested folder records one failure for the
    // remainder, and the parent's walk continues unless the error is one that ends_walk accepts.
    if (!next) return nested ? skips.fail(local_folder, next.error()) : std::move(next).error();
    if (!next->has_value()) return ok_status();
    const LocalEntry& entry = **next;
    // Exclusion is tested first, so that an entry the masks rule out causes no event and no skip,
    // whatever its name or type.
    if (is_excluded(masks, entry.name, entry.is_folder)) continue;
    if (!entry.is_folder && is_transfer_temp_name(entry.raw_name)) continue;
    // Special files get an event but are not added to skips, so they alone don't make result()
    // fail.
    if (entry.is_special) {
      const std::string path = local_child(local_folder, entry.raw_name);
      if (report && !(*report)(tree_event::Skipped{path, "not a regular file"})) return CoreError::cancelled();
      continue;
    }
    if (!features.byte_names && !is_valid_utf8(entry.raw_name)) {
      // The server has no name for it.
      const std::string path = local_child(local_folder, entry.raw_name);
      skips.add("\u201c" + shown_entry_name(path) + "\u201d isn't valid UTF-8", 1, false);
      if (report && !(*report)(tree_event::Skipped{path, "the name isn't valid UTF-8"})) return CoreError::cancelled();
      continue;
    }
    if (Status name_ok = check_walk_name(features, entry.name); !name_ok) {
      // The server could not be sent the name; the rest goes on.
      const std::string path = local_child(local_folder, entry.raw_name);
      const std::string& why = name_ok.error().payload();
      skips.add(why + " (in " + shown_entry_name(local_folder) + ")", 1, false);
      if (report && !(*report)(tree_event::Skipped{path, why})) return CoreError::cancelled();
      continue;
    }
    // entry refers into next, so a visitor must copy what it wants to keep beyond the call.
    WENDREL_TRY(visit({entry, join_remote(remote_folder, entry.raw_name), local_child(local_folder, entry.raw_name)}));
  }
}

Status for_each_download_step(Transport& transport, const std::string& remote_folder, const std::string& local_folder,
                              const MaskList& masks, const std::function<Status(const DownloadStep&)>& visit,
                              WalkSkips& skips, const TreeCallback* report, bool nested) {
  auto listed = transport.list_for_walk(remote_folder);
  if (!listed) return nested ? skips.fail(remote_folder, listed.error()) : std::move(listed).error();
  // Read before visit runs, since a visitor that lists a sub-folder on the same transport would
  // make this the count of another listing.
  if (const std::size_t left_out = transport.last_list_unusable())
    skips.add(std::to_string(left_out) + " in " + shown_entry_name(remote_folder) + " with names that can't be used",
              left_out);
  const TransportFeatures features = transport.features();
  for (const FileEntry& entry : *listed) {
    if (is_excluded(masks, entry.name, entry.is_dir)) continue;
    if (is_remote_folder_link(entry)) continue;
    if (Status name_ok = check_walk_name(features, entry.name); !name_ok) {
      // Passed over like OpenSSH's recursive get does: the rest goes on.
      const std::string& why = name_ok.error().payload();
      skips.add(why + " (in " + shown_entry_name(remote_folder) + ")");
      if (report && !(*report)(tree_event::Skipped{remote_folder, why})) return CoreError::cancelled();
      continue;
    }
    WENDREL_TRY(visit({entry, join_remote(remote_folder, entry.name), local_child(local_folder, entry.name)}));
  }
  return ok_status();
}

}  // namespace wendrel
