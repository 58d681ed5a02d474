#pragma once
// edit_remote: downloads a remote file into an edit folder of the private
// temporary folder, opens the copy in the desktop's default program and
// starts its watcher, which uploads each save. Answers null or one error text.

#include <cstdint>
#include <string>

#include "dispatch/reply.h"
#include "sessions/sessions.h"

namespace wendrel::app {

class Shell;

Reply edit_remote(Sessions& sessions, Shell& shell, std::uint32_t session_id, const std::string& path);

}  // namespace wendrel::app
