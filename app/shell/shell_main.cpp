#include "shell_main.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "edit/edit_watch.h"
#include "edit/unsent_edits.h"
#include "gtk_shell.h"
#include "links/links.h"
#include "log/app_log.h"
#include "quit_signals.h"
#include "runtime/app_identity.h"
#include "runtime/app_paths.h"
#include "runtime/async_pool.h"
#include "runtime/failure.h"
#include "sessions/sessions.h"
#include "startup/setup.h"
#include "startup/single_instance.h"
#include "tempdir/private_temp_dir.h"
#include "web_scheme.h"

namespace wendrel::shell {

using app::kAppIdentifier;
using app::kAppVersion;
using app::kProductName;
namespace {

// The running shell, for second starts handed over on the listener thread.
GtkShell* g_shell = nullptr;

// What the command threads use: the sessions, the shell, the commands and the
// dispatcher. The keep-alive thread, pool tasks and the local watcher hold
// references to them and are never joined (a connect can wait 45 s), so these
// live until the process ends: made once, never destroyed, and the process
// leaves with _exit after the loop instead of running destructors under
// threads that still work.
struct AppParts {
  app::Sessions sessions;
  std::unique_ptr<GtkShell> shell;
  app::CommandRegistry registry;
  std::unique_ptr<app::Dispatcher> dispatcher;
};

// Builds the application context on a thread with an 8 MiB stack, as the
// start-up requires: here it checks that the embedded page is present.
int build_app_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  static bool present = false;
  if (pthread_create(
          &thread, &attr,
          +[](void*) -> void* {
            present = embedded_page_present();
            return nullptr;
          },
          nullptr) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!present) {
    std::fprintf(stderr, "wendrel: the embedded front-end files are missing index.html\n");
    return 101;
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  app::mark_main_thread();

  bool automation = false;
  std::vector<std::string> args;
  std::vector<std::string> full_argv;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    full_argv.push_back(a);
    if (i == 0) continue;
    if (a == "--automation") automation = true;
    else args.push_back(a);
  }
  // The inspector server is opened only for WebKitWebDriver's sessions.
  if (!automation) {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  // The single-instance hand-over comes first: a second start ends here.
  auto* parts = new AppParts();  // never freed: see AppParts
  app::Sessions& sessions = parts->sessions;
  // Held like the parts: its listener thread may be handing a start over.
  auto* instance_owner = new std::unique_ptr<app::SingleInstance>();
  std::unique_ptr<app::SingleInstance>& instance = *instance_owner;
  if (auto sock = app::SingleInstance::default_socket_path()) {
    instance = std::make_unique<app::SingleInstance>(*sock);
    char cwd[4096];
    app::SecondStart self{full_argv, getcwd(cwd, sizeof cwd) ? cwd : ""};
    auto role = instance->claim(self, [](app::SecondStart start) {
      // On the listener thread: the rest runs on the UI thread.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          +[](gpointer data) -> gboolean {
            auto* s = static_cast<app::SecondStart*>(data);
            GtkShell* shell = g_shell;
            if (!shell) return G_SOURCE_REMOVE;
            app::run_guarded([&] {
              app::on_second_start_args(*shell, s->argv);
              if (shell->window_exists("main")) {
                shell->unminimize_window("main");
                shell->show_window("main");
                shell->focus_window("main");
              }
            });
            return G_SOURCE_REMOVE;
          },
          new app::SecondStart(std::move(start)), +[](gpointer data) { delete static_cast<app::SecondStart*>(data); });
    });
    if (role == app::SingleInstance::Role::HandedOver) return 0;
  }

  if (int rc = build_app_context(); rc != 0) return rc;

  g_set_prgname("wendrel");
  gtk_init(&argc, &argv);
  auto data_dir = app::app_data_dir();
  ShellOptions options;
  options.automation = automation;
  // The web view's storage never falls back to a shared, predictable folder.
  auto storage = app::web_storage_dirs();
  if (!storage.dirs) {
    std::fprintf(stderr, "wendrel: %s\n", storage.error.c_str());
    return 1;
  }
  options.data_dir = storage.dirs->data.string();
  options.cache_dir = storage.dirs->cache.string();
  options.window_state_file = data_dir ? (*data_dir / ".window-state.json").string() : "";
  parts->shell = std::make_unique<GtkShell>(options);
  GtkShell& shell = *parts->shell;

  // Edited copies not yet uploaded are taken out of a private folder before
  // it goes, this run's or one a crashed run left.
  app::set_private_folder_keeper(app::keep_unsent_edits);
  app::register_all_commands(parts->registry);
  parts->dispatcher = std::make_unique<app::Dispatcher>(shell, sessions, parts->registry, app::async_runtime());
  shell.set_dispatcher(parts->dispatcher.get());
  install_quit_signals(shell);
  shell.create_main_window();
  g_shell = &shell;

  app::SetupOptions setup{args, true};
  struct SetupData {
    GtkShell* shell;
    app::Sessions* sessions;
    app::SetupOptions options;
  } setup_data{&shell, &sessions, setup};
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* d = static_cast<SetupData*>(data);
        app::run_guarded([&] {
          app::setup_app(*d->shell, *d->sessions, d->options);
          // The log is open from here on.
          if (!d->shell->rendering_note().empty()) app::write_log("info", d->shell->rendering_note());
        });
        return G_SOURCE_REMOVE;
      },
      &setup_data);

  int code = shell.run_loop();
  // A copy saved since its watcher last looked is uploaded before the
  // private folder that holds it goes; _exit below skips exit handlers, so
  // the folder is removed here.
  app::flush_edits_before_quit(std::chrono::seconds(10));
  app::remove_private_temp_dir();
  // The window state and the page's storage are written by now (run_loop);
  // threads that still run keep what they use, as the process ends here.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace wendrel::shell
