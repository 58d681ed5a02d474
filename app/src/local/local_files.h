#pragma once
// The local pane's file commands and the home-folder helpers. Paths are the
// front-end's texts, used as they stand. Failures are the system's error text
// ("<message> (os error <code>)").

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/reply.h"

namespace wendrel::app {

std::string home_dir();
std::string expand_home(const std::string& path);
std::string parent_local(const std::string& path);
bool local_is_dir(const std::string& path);
Reply local_mkdir(const std::string& path);
Reply local_delete(const std::string& path, bool is_dir);
Reply local_rename(const std::string& from, const std::string& to);
Reply local_read_text(const std::string& path);
Reply list_local(const std::string& path);
// The size of a local folder's files, all the way down.
Reply local_dir_size(const std::string& path);
Reply reveal_path(const std::string& path);
Reply open_ssh_terminal(const std::string& host, std::uint16_t port, const std::string& user);

// Opens a local file with the desktop's default program; failures are ignored.
void open_with_default_app(const std::string& path);
// The same, telling whether a program took the file: false when the opener
// cannot be started or ends within `limit` with a failure (no program is
// set for the file's type); true when it ended well or still runs then.
bool open_with_default_app_checked(const std::string& path,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// Starts argv detached (no shell); the child is reaped in the background.
// Returns the system's error text when it could not be started.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace wendrel::app
