#pragma once
// Switching back when an installed update does not start. The install keeps
// the running version's folder and points the link "previous" at it before
// "current" moves to the new one. A build that has come up writes the start
// marker ".started" into its own folder; until the new one has, a watcher
// (the old build, started as its own process just before the restart) waits
// for it, and when the new build ends first, or doesn't come up within the
// limit, points "current" back at the previous version, removes the failed
// one, leaves a note for the user and starts the previous build.

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace wendrel::app {

inline constexpr const char* kStartMarker = ".started";
inline constexpr const char* kPreviousLink = "previous";
inline constexpr const char* kRollbackNote = ".update-rolled-back";

// Writes the start marker of the installed build `exe` runs from (nothing
// when it runs from a build folder). Called once the main window is up.
void confirm_update_started(const std::filesystem::path& exe);

// Withdrawn: "current" stopped naming the version while waiting (the old
// build took the update back itself).
enum class StartOutcome { Started, RolledBack, RollbackFailed, Withdrawn };

// Waits until the build `version` in `base` has written its start marker, or
// the process `pid` has ended, or `limit` has passed (then that process is
// ended). Without the marker, switches "current" back to "previous".
StartOutcome watch_update_start(const std::filesystem::path& base, const std::string& version, pid_t pid,
                                std::chrono::milliseconds limit);

// Points "current" back at "previous", removes the failed version's folder
// and writes the note; empty on success, else why.
std::string roll_back_update(const std::filesystem::path& base, const std::string& failed_version);

// The note a rollback left ("The update to … did not start; …"), once: it is
// removed when read. None when the last update did not roll back.
std::optional<std::string> take_rollback_note(const std::filesystem::path& exe);

// Starts the watcher for the restart that follows: a process of this build,
// detached from this one, that runs watch_update_start for this process and,
// after a rollback, starts the previous build. Answers why it couldn't.
std::string spawn_update_watcher(const std::filesystem::path& self, const std::filesystem::path& base,
                                 const std::string& version);

// The watcher's entry: when argv asks for it, runs the watch and answers the
// exit code; otherwise none (the program starts as usual).
std::optional<int> run_update_watch(int argc, char** argv);

}  // namespace wendrel::app
