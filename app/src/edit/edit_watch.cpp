#include "edit/edit_watch.h"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "edit/edited_files.h"
#include "shell_api.h"
#include "startup/failure.h"

namespace wendrel::app {

std::optional<FileTime> modification_time(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void edit_watch_loop(EditWatch watch) {
  for (;;) {
    std::this_thread::sleep_for(kEditPollPeriod);
    struct stat st {};
    if (::stat(watch.local_path.c_str(), &st) != 0) break;  // deleted, moved away or out of reach
    const std::optional<FileTime> now = modification_time(watch.local_path);
    if (now == watch.last_seen) continue;
    // Taken before the upload, whatever its outcome: a failed upload waits
    // for the next save instead of being repeated every period.
    watch.last_seen = now;

    std::lock_guard<std::mutex> g(watch.session->transport_lock);
    if (!watch.session->transport) break;
    auto sent = watch.session->transport->upload_no_progress(watch.local_path, watch.remote_path);
    nlohmann::json event = {{"name", watch.name},
                            {"ok", sent.ok()},
                            {"message", sent.ok() ? std::string() : format_core_error(sent.error())}};
    if (watch.shell) watch.shell->emit_all("edit", event);
  }
  edited_files_remove(watch.local_path);
}

void start_edit_watch(EditWatch watch) {
  std::thread([w = std::move(watch)]() mutable {
    const std::string path = w.local_path;
    if (!run_guarded([&] { edit_watch_loop(std::move(w)); })) edited_files_remove(path);
  }).detach();
}

}  // namespace wendrel::app
