#pragma once
// The set-up hook: runs once on the UI thread when the event loop has started
// and the main window exists.

#include <string>
#include <vector>

namespace wendrel::app {

class Shell;
class Sessions;

struct SetupOptions {
  std::vector<std::string> start_args;  // the program's arguments (without its path)
  bool start_keep_alive = true;
};

// Fixes the log path and writes the start line, installs the failure
// reporter, queues the start-up links and starts the keep-alive thread.
void setup_app(Shell& shell, Sessions& sessions, const SetupOptions& options);

// "started <version> on linux (<arch>)".
std::string start_line();

}  // namespace wendrel::app
