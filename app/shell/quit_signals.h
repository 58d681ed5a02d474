#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C) quit the program the
// way the user's own quit does: handled on the UI loop, so the page's storage
// is written out, the window state saved and the log complete before the
// process ends with code 0.

namespace wendrel::shell {

class GtkShell;

void install_quit_signals(GtkShell& shell);

}  // namespace wendrel::shell
