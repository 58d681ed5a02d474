#include "state/close_guard.h"

#include "shell_api.h"
#include "state/process_state.h"

namespace wendrel::app {

bool should_hold_close(Shell& shell) {
  if (QUITTING.load()) return false;
  if (UNFINISHED_TRANSFERS.load() == 0) return false;
  if (!shell.window_exists("main")) return false;
  shell.show_window("main");
  shell.focus_window("main");
  shell.emit_all("quit-requested", nullptr);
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
