#pragma once
// `drag_out`: hands local paths to the shell's system drag and waits, on the
// calling worker thread, until the drag has ended.

#include <optional>
#include <string>
#include <vector>

#include "shell_api.h"

namespace wendrel::app {

// Nothing when the drag ended (dropped or cancelled), else the error text.
// An empty list answers at once, without a drag.
std::optional<std::string> drag_out(Shell& shell, const std::string& window, const std::vector<std::string>& paths);

}  // namespace wendrel::app
