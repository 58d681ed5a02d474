/*
 * Builds the local copies that a drag hands out. For each file in turn it makes the cache folder,
 * compares the copy already there with the listed size and downloads when they differ. A failure
 * part way answers with the error alone, without the paths collected so far.
 */
#include "dragout/drag_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "base/error.h"
#include "edit/edit_names.h"
#include "tempdir/local_name.h"
#include "tempdir/private_temp_dir.h"
#include "tempdir/whole_download.h"

namespace wendrel::app {
namespace {

// The size of a regular file at `path`, if there is one.
std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at the copy's place counts as no file and
  // leads to a download.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string drag_cache_folder(std::uint32_t session_id, const std::string& remote_path) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, edit_hash(session_id, remote_path));
  return "wendrel-drag-" + std::to_string(::getpid()) + "/" + hex;
}

Reply prepare_drag_out(Sessions& sessions, std::uint32_t session_id, const std::vector<DragFile>& files) {
  std::shared_ptr<Session> session = get_session(sessions, session_id);
  if (!session) return Reply::fail(kNotConnected);
  nlohmann::json paths = nlohmann::json::array();
  for (const DragFile& f : files) {
    const std::string rel = drag_cache_folder(session_id, f.path);
    std::string error;
    auto folder = make_private_subdir(rel, &error);
    if (!folder) return Reply::fail(error);
    const std::string copy = *folder + "/" + local_file_name(f.path);
    // A missing copy gives an empty optional, which differs from every size, even 0.
    if (file_size(copy) != f.size) {
      // Locked per file, so other users of the connection can get a turn between downloads; hence
      // the transport is checked anew each time.
      std::lock_guard<std::mutex> g(session->transport_lock);
      if (!session->transport) return Reply::fail(kNotConnected);
      if (auto failed = download_whole_copy(*session->transport, f.path, rel, copy)) return Reply::fail(*failed);
    }
    paths.push_back(copy);
  }
  return Reply::success(std::move(paths));
}

}  // namespace wendrel::app
