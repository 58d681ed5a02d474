#pragma once
// The remembered size, position and flags of each window, kept in
// ".window-state.json" in the application's data folder.

#include <filesystem>
#include <map>
#include <string>

namespace wendrel::app {

struct WindowState {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

// The states by window label; a missing or malformed file reads as none.
WindowStates load_window_states(const std::filesystem::path& file);
// Writes the whole file (two-space indentation); failures are ignored.
void save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace wendrel::app
