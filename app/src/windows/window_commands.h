#pragma once
// The commands that open windows and show desktop notifications.

#include <optional>
#include <string>

namespace wendrel::app {

class Shell;

// notify: shows a desktop notification; a failure is only logged.
void notify_user(Shell& shell, const std::string& title, const std::string& body);

// open_transfers_window: focuses the transfers window, or creates it;
// answers the shell's error text when it could not be created.
std::optional<std::string> open_transfers_window(Shell& shell);

}  // namespace wendrel::app
