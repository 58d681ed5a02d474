/*
 * Passes notification and window requests to the Shell, logging the failures of the first and
 * returning those of the second.
 */
#include "windows/window_commands.h"

#include "log/app_log.h"
#include "shell_api.h"

namespace wendrel::app {

void notify_user(Shell& shell, const std::string& title, const std::string& body) {
  if (auto err = shell.notify(title, body)) write_log("warn", "notification failed: " + *err);
}

std::optional<std::string> open_transfers_window(Shell& shell) {
  // Looking for the window first keeps repeated calls from creating a second one.
  if (shell.window_exists("transfers")) {
    shell.focus_window("transfers");
    return std::nullopt;
  }
  const WindowSpec spec{"transfers", "index.html#transfers", "Transfers", 580, 420, 420, 220};
  return shell.create_window(spec);
}

}  // namespace wendrel::app
