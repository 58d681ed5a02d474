#include "edit/edit_remote.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "base/error.h"
#include "edit/edit_names.h"
#include "edit/edit_watch.h"
#include "edit/edited_files.h"
#include "edit/unsent_edits.h"
#include "local/local_files.h"
#include "tempdir/local_name.h"
#include "tempdir/private_temp_dir.h"
#include "tempdir/whole_download.h"

namespace wendrel::app {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Null when a program took the copy; else where the copy is, so the page can
// say that nothing opened it (its saves still upload).
Reply opened_reply(bool opened, const std::string& copy) {
  if (opened) return Reply::null();
  return Reply::success(nlohmann::json{{"opened", false}, {"path", copy}});
}

}  // namespace

Reply edit_remote(Sessions& sessions, Shell& shell, std::uint32_t session_id, const std::string& path) {
  std::shared_ptr<Session> session = get_session(sessions, session_id);
  if (!session) return Reply::fail(kNotConnected);

  const std::string name = local_file_name(path);
  const std::string folder_name = edit_folder_name(session_id, path);
  std::string error;
  auto folder = make_private_subdir(folder_name, &error);
  if (!folder) return Reply::fail(error);
  const std::string copy = *folder + "/" + name;

  // A copy that is being watched already is only opened again: the user goes
  // on with it and its watcher keeps uploading.
  if (edited_files_contains(copy) && exists(copy)) return opened_reply(open_with_default_app_checked(copy), copy);

  {
    std::lock_guard<std::mutex> g(session->transport_lock);
    if (!session->transport) return Reply::fail(kNotConnected);
    if (auto failed = download_whole_copy(*session->transport, path, folder_name, copy)) return Reply::fail(*failed);
  }
  // Taken before the program opens the copy, so that a save made at once
  // (before the watcher's first look) still counts as a change.
  const std::optional<FileTime> downloaded = modification_time(copy);
  // The record beside the copy tells the end of the run (or the next run,
  // after a crash) whether the copy holds anything the server lacks.
  EditRecord record;
  record.remote = path;
  record.name = name;
  if (const auto config = session->config->copy()) set_record_server(record, *config);
  record.uploaded = downloaded;
  const bool recorded = write_edit_record(*folder, record);

  const bool opened = open_with_default_app_checked(copy);
  if (!edited_files_insert(copy)) return opened_reply(opened, copy);  // another call's watcher has it
  EditWatch watch;
  watch.local_path = copy;
  watch.remote_path = path;
  watch.name = name;
  watch.session = std::move(session);
  watch.shell = &shell;
  watch.last_seen = downloaded;
  watch.retry_period = edit_retry_period();
  if (recorded) watch.folder = *folder;
  start_edit_watch(std::move(watch));
  return opened_reply(opened, copy);
}

}  // namespace wendrel::app
