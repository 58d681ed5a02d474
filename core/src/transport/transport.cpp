/*
 * Gives the answers a back end inherits for whatever it does not override: optional operations
 * fail with NotImplemented and a fixed text, and the no-progress transfers forward to the virtual
 * download and upload. clear_leftover works from the other side, driving a live transport through
 * list, rename and remove_file to settle what an interrupted upload left. For a cut-off swap it
 * decides from one folder listing, taken before it changes anything.
 */
#include "transport/transport.h"

namespace wendrel {

Status Transport::chmod(const std::string&, std::uint32_t) { return CoreError::not_implemented(kChmodUnsupported); }

Result<std::uint64_t> Transport::resume_download(const std::string&, const std::string&, std::uint64_t,
                                                 const ProgressFn&) {
  return CoreError::not_implemented(kResumeUnsupported);
}

Result<std::uint64_t> Transport::resume_upload(const std::string&, const std::string&, const ProgressFn&) {
  return CoreError::not_implemented(kResumeUploadUnsupported);
}

Result<std::uint64_t> Transport::download_no_progress(const std::string& remote, const std::string& local) {
  // The callback answers true each time, so progress never cancels the transfer. The call is
  // virtual and lands in the back end's own download.
  return download(remote, local, [](std::uint64_t, std::uint64_t) { return true; });
}

Result<std::uint64_t> Transport::upload_no_progress(const std::string& local, const std::string& remote,
                                                    const TransferOptions& options) {
  return upload(
      local, remote, [](std::uint64_t, std::uint64_t) { return true; }, options);
}

Result<ExecOutput> Transport::exec(const std::string&) { return CoreError::not_implemented(kExecUnsupported); }
Result<int> Transport::exec_stream(const std::string&, const ExecStream&) {
  return CoreError::not_implemented(kExecUnsupported);
}

Result<std::uint64_t> Transport::copy(const std::string&, const std::string&) {
  return CoreError::not_implemented(kCopyUnsupported);
}

Result<RemoteFileInfo> Transport::file_info(const std::string&) {
  return CoreError::not_implemented(kRangesUnsupported);
}

Result<std::uint64_t> Transport::read_range(const std::string&, LocalFile&, std::uint64_t, std::uint64_t,
                                            const ProgressFn&) {
  return CoreError::not_implemented(kRangesUnsupported);
}

Result<std::uint64_t> Transport::write_range(const std::string&, const std::string&, std::uint64_t, std::uint64_t,
                                             const ProgressFn&) {
  return CoreError::not_implemented(kRangesUnsupported);
}

Result<RangedUpload> Transport::begin_ranged_upload(const std::string&, const TransferOptions&) {
  return CoreError::not_implemented(kRangesUnsupported);
}

Status Transport::finish_ranged_upload(const RangedUpload&, std::optional<std::int64_t>) {
  return CoreError::not_implemented(kRangesUnsupported);
}

// Does nothing because the default begin_ranged_upload creates no file. A back end whose begin
// makes a temporary has to override this as well, or the temporary stays on the server.
void Transport::drop_ranged_upload(const RangedUpload&) {}

Result<bool> Transport::folder_exists(const std::string&) {
  return CoreError::not_implemented("folder look-up is not supported on this protocol");
}

Result<std::string> Transport::login_folder() { return std::string("/"); }

Status clear_leftover(Transport& transport, const ServerLeftover& leftover) {
  if (leftover.backup.empty()) {
    (void)transport.remove_file(leftover.temp);  // already gone is fine
    return ok_status();
  }
  // Where a swap was cut off is told by what its folder holds now (the
  // temporary and the backup lie beside the target).
  const std::size_t slash = leftover.target.rfind('/');
  // "/up/a.txt" gives "/up", "/a.txt" gives "/" instead of an empty path, and "a.txt" gives ".".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : leftover.target.substr(0, slash));
  auto listed = transport.list(folder);
  // Without the listing the state of the swap is unknown, so it returns before anything is renamed
  // or removed.
  if (!listed) return std::move(listed).error();
  auto has = [&](const std::string& path) {
    // Entries carry bare names, so only the last component is compared. Without a slash, rfind
    // gives npos and adding 1 wraps to 0, which keeps the whole path.
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const FileEntry& e : *listed)
      if (e.name == name) return true;
    return false;
  };
  const bool target = has(leftover.target), temp = has(leftover.temp), backup = has(leftover.backup);
  if (!target) {
    // The old file was moved aside: move the new one in, or else the old one back.
    if (temp) {
      // A failed rename returns here, so the backup is deleted only once the new file is in place.
      WENDREL_TRY(transport.rename(leftover.temp, leftover.target));
      if (backup) (void)transport.remove_file(leftover.backup);
      return ok_status();
    }
    // Here the backup is the only copy the listing showed, so the result of moving it back goes to
    // the caller.
    if (backup) return transport.rename(leftover.backup, leftover.target);
    return ok_status();
  }
  // A file is at the target: either the swap was done (the backup is the old
  // file) or it never began (the temporary was never placed).
  if (backup) (void)transport.remove_file(leftover.backup);
  if (temp) (void)transport.remove_file(leftover.temp);
  return ok_status();
}

// Only builds the error; counting entries against kMaxListEntries is up to the caller.
CoreError too_many_entries(const std::string& path) {
  return CoreError::protocol("the listing of " + path + " goes on past " + std::to_string(kMaxListEntries) +
                             " entries; stopped there");
}

std::string join_remote(const std::string& folder, const std::string& name) {
  // "/" and "a" give "/a", not "//a". An empty folder also gives "/a", since it takes the other
  // return.
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace wendrel
