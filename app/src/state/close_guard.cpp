#include "state/close_guard.h"

#include "edit/edit_watch.h"
#include "shell_api.h"
#include "state/process_state.h"

namespace wendrel::app {

bool should_hold_close(Shell& shell) {
  if (QUITTING.load()) return false;
  // Edited copies whose last contents are not on the server hold the window
  // like running transfers do; the page is told how many.
  const std::uint32_t edits = unsent_edit_count();
  if (UNFINISHED_TRANSFERS.load() == 0 && edits == 0) return false;
  if (!shell.window_exists("main")) return false;
  shell.show_window("main");
  shell.focus_window("main");
  shell.emit_all("quit-requested", edits == 0 ? nlohmann::json(nullptr) : nlohmann::json{{"edits", edits}});
  return true;
}

bool on_close_requested(Shell& shell, const std::string& label) {
  if (label != "main") return true;
  return !should_hold_close(shell);
}

bool on_exit_requested(Shell& shell, bool has_code) {
  if (has_code) return true;
  return !should_hold_close(shell);
}

void set_unfinished_transfers(std::uint32_t count) { UNFINISHED_TRANSFERS.store(count); }

void quit_app(Shell& shell) {
  QUITTING.store(true);
  shell.exit_app(0);
}

}  // namespace wendrel::app
