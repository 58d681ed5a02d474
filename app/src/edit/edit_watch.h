#pragma once
// The watcher of one edited copy: every 1.5 s it looks at the copy's
// modification time and uploads the copy to its remote path when that time
// differs from the one the server last had, reporting each attempt as the
// event "edit" {name, ok, message}. A failed upload is tried again at the
// next save, every retry period while the copy is not on the server (each
// attempt goes through the session's reconnecting connection, so the copy
// goes up once the server is back) and once at quit.
// It ends when the copy can no longer be found, or when it sees a change
// while its session has no connection. It holds its own reference to the
// session, so `disconnect` does not end it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sessions/sessions.h"

namespace wendrel::app {

class Shell;

inline constexpr std::chrono::milliseconds kEditPollPeriod{1500};
inline constexpr std::chrono::milliseconds kEditRetryPeriod{30000};

// A file's last-write time to the nanosecond.
struct FileTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  bool operator==(const FileTime&) const = default;
};

// The last-write time of the file at `path`, or nothing when it cannot be read.
std::optional<FileTime> modification_time(const std::string& path);

struct EditWatch {
  std::string local_path;
  std::string remote_path;
  std::string name;  // the local file name, as the events show it
  std::shared_ptr<Session> session;
  Shell* shell = nullptr;  // where the events go; lives as long as the program
  // The copy's time when the server last had its contents (after the
  // download, then after every upload that succeeded).
  std::optional<FileTime> last_seen;
  std::string folder;  // the edit folder, which holds the copy's record (none: no record)
  std::chrono::milliseconds retry_period = kEditRetryPeriod;
  // The time whose upload failed, and when it is tried again.
  std::optional<FileTime> failed;
  std::chrono::steady_clock::time_point retry_at{};
  bool unsent = false;  // counted in UNSENT_EDITS
};

// The watcher's body; runs until it ends, then leaves EDITED_FILES.
void edit_watch_loop(EditWatch watch);

// Starts edit_watch_loop on a dedicated, detached thread.
void start_edit_watch(EditWatch watch);

// Before the program ends: uploads every watched copy saved since its
// watcher last looked (a save in the last moments before quitting would
// otherwise be lost with the private folder), each outcome logged. Gives up
// waiting after `limit`; the uploads left then are interrupted with the
// program, which an atomic upload survives with the old remote file intact.
void flush_edits_before_quit(std::chrono::milliseconds limit);

// The retry period of watchers started from now on (kEditRetryPeriod
// unless changed; tests shorten it).
void set_edit_retry_period(std::chrono::milliseconds period);
std::chrono::milliseconds edit_retry_period();

// How many watched copies hold contents the server does not have yet (as of
// their watchers' last look).
std::uint32_t unsent_edit_count();

}  // namespace wendrel::app
