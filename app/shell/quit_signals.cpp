#include "quit_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "gtk_shell.h"
#include "log/app_log.h"
#include "runtime/failure.h"
#include "state/process_state.h"

namespace wendrel::shell {
namespace {

struct QuitSignal {
  int number;
  const char* name;
  GtkShell* shell;
};

QuitSignal g_signals[] = {{SIGTERM, "SIGTERM", nullptr}, {SIGINT, "SIGINT", nullptr}, {SIGHUP, "SIGHUP", nullptr}};

gboolean on_quit_signal(gpointer data) {
  auto* s = static_cast<QuitSignal*>(data);
  app::run_guarded([&] {
    if (app::QUITTING.exchange(true)) return;  // already on the way out
    app::write_log("info", std::string("quitting on ") + s->name);
    // Nobody can be asked to confirm, so unfinished transfers are given up
    // and said so.
    if (std::uint32_t n = app::UNFINISHED_TRANSFERS.load(); n > 0)
      app::write_log("warn", std::to_string(n) + " unfinished transfer(s) interrupted by " + s->name);
    s->shell->exit_app(0);
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

void install_quit_signals(GtkShell& shell) {
  for (auto& s : g_signals) {
    s.shell = &shell;
    g_unix_signal_add(s.number, on_quit_signal, &s);
  }
}

}  // namespace wendrel::shell
