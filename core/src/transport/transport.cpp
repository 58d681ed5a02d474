#include "transport/transport.h"

namespace wendrel {

Status Transport::chmod(const std::string&, std::uint32_t) {
  return CoreError::not_implemented(kChmodUnsupported);
}

Result<std::uint64_t> Transport::resume_download(const std::string&, const std::string&, std::uint64_t,
                                                 const ProgressFn&) {
  return CoreError::not_implemented(kResumeUnsupported);
}

Result<std::uint64_t> Transport::resume_upload(const std::string&, const std::string&, const ProgressFn&) {
  return CoreError::not_implemented(kResumeUploadUnsupported);
}

Result<std::uint64_t> Transport::download_no_progress(const std::string& remote, const std::string& local) {
  return download(remote, local, [](std::uint64_t, std::uint64_t) { return true; });
}

Result<std::uint64_t> Transport::upload_no_progress(const std::string& local, const std::string& remote) {
  return upload(local, remote, [](std::uint64_t, std::uint64_t) { return true; });
}

Result<ExecOutput> Transport::exec(const std::string&) { return CoreError::not_implemented(kExecUnsupported); }

Result<std::uint64_t> Transport::copy(const std::string&, const std::string&) {
  return CoreError::not_implemented(kCopyUnsupported);
}

Result<bool> Transport::folder_exists(const std::string&) {
  return CoreError::not_implemented("folder look-up is not supported on this protocol");
}

Status clear_leftover(Transport& transport, const ServerLeftover& leftover) {
  if (leftover.backup.empty()) {
    (void)transport.remove_file(leftover.temp);  // already gone is fine
    return ok_status();
  }
  // The target is missing in an interrupted swap, so a plain rename places
  // the new file; when the new file is gone too, the old one goes back.
  if (transport.rename(leftover.temp, leftover.target)) {
    (void)transport.remove_file(leftover.backup);
    return ok_status();
  }
  return transport.rename(leftover.backup, leftover.target);
}

std::string join_remote(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace wendrel
