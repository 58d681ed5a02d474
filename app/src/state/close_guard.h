#pragma once
// The close guard: the main window stays open while the front-end reports
// unfinished transfers and quitting was not confirmed.

#include <cstdint>
#include <string>

namespace wendrel::app {

class Shell;

// Answers whether a close of the main window (or the shell's own exit
// request) must be refused; when it must, shows and focuses the main window
// and emits "quit-requested".
bool should_hold_close(Shell& shell);

// A close request of a window: answers true to let it through.
bool on_close_requested(Shell& shell, const std::string& label);

// An exit request of the shell; `has_code` is false for one the shell raised
// by itself. Answers true to let it go on.
bool on_exit_requested(Shell& shell, bool has_code);

// set_unfinished_transfers: the front-end's count of unfinished transfers,
// which the close guard reads.
void set_unfinished_transfers(std::uint32_t count);

// The quit confirmation: sets QUITTING and ends the application with code 0.
void quit_app(Shell& shell);

}  // namespace wendrel::app
