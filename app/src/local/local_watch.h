#pragma once
// The watch of the folder shown in the local pane: one at a time in the
// process. Changes are reported as the `local-changed` event, 150 ms after a
// change and at most once a second.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell_api.h"

namespace wendrel::app {

// watch_local: watches `path` (not its sub-folders), replacing the previous
// watch unless it is the same path. Returns the watcher's error text on failure
// (no folder is watched then).
std::optional<std::string> watch_local(const std::string& path, EmitAll emit);

// Test hook: the gap between two events and the delay after a change.
void set_local_watch_timing(std::chrono::milliseconds min_gap, std::chrono::milliseconds settle);

}  // namespace wendrel::app
