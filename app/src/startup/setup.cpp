#include "startup/setup.h"

#include <system_error>
#include <thread>

#include "links/links.h"
#include "log/app_log.h"
#include "runtime/app_identity.h"
#include "runtime/app_paths.h"
#include "runtime/failure.h"
#include "sessions/sessions.h"
#include "shell_api.h"
#include "updates/start_watch.h"

namespace wendrel::app {

std::string start_line() {
  return std::string("started ") + kAppVersion + " on " + kSystemName + " (" + kSystemArch + ")";
}

void setup_app(Shell& shell, Sessions& sessions, const SetupOptions& options) {
  if (auto dir = app_log_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);  // a failure leaves each write failing quietly
    set_log_path(*dir / "wendrel.log");
  }
  write_log("info", start_line());
  install_failure_reporter(&shell);
  // Links handed over by a second start reach on_deep_link through the
  // single-instance listener, which the shell starts before this hook.
  queue_sftp_urls(shell, start_links(options.start_args));
  report_refused_links(shell, refused_start_links(options.start_args));
  // This build is up: an update watcher waiting for it may let go. After an
  // update that didn't start, the user hears why this version runs.
  confirm_update_started("/proc/self/exe");
  if (auto note = take_rollback_note("/proc/self/exe")) {
    write_log("warn", *note);
    if (auto err = shell.notify("Wendrel", *note)) write_log("warn", "notification failed: " + *err);
  }
  if (options.start_keep_alive) {
    try {
      std::thread([&sessions] { run_guarded([&] { keep_sessions_alive(sessions); }); }).detach();
    } catch (...) {
      report_current_exception();
    }
  }
}

}  // namespace wendrel::app
