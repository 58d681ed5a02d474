// The application, window and log commands, the diagnostics report, and the
// inline commands of the shell's own state (quitting, pending links).

#include "commands/common_args.h"
#include "commands/register_all.h"
#include "links/links.h"
#include "log/app_log.h"
#include "shell_api.h"
#include "sites/diagnostics.h"
#include "state/close_guard.h"
#include "windows/window_commands.h"

namespace wendrel::app {
namespace {

struct NotifyArgs {
  std::string title;
  std::string body;
  static auto fields() { return std::tuple{arg("title", &NotifyArgs::title), arg("body", &NotifyArgs::body)}; }
};

struct LogEvent {
  std::string level;
  std::string message;
  static auto fields() { return std::tuple{arg("level", &LogEvent::level), arg("message", &LogEvent::message)}; }
};

}  // namespace

void register_app_commands(CommandRegistry& r) {
  // The report is built on the task pool, so gathering it doesn't hold up the UI thread.
  r.add("diagnostics", RunKind::Task,
        [](CommandContext&, const NoArgs&) { return Reply::success(nlohmann::json(diagnostics_report())); });
  // The session bus.
  r.add("notify", I, 1, [](CommandContext& c, const NotifyArgs& a) {
    notify_user(c.shell, a.title, a.body);
    return Reply::null();
  });
  // An error text from opening the window becomes a rejection; no text becomes a null reply.
  r.add("open_transfers_window", I,
        [](CommandContext& c, const NoArgs&) { return Reply::fail_or_null(open_transfers_window(c.shell)); });
  // The count goes to the close guard's own state rather than through the context, and each call
  // passes the full number n, not a change to it.
  r.add("set_unfinished_transfers", I, [](CommandContext&, const CountArg& a) {
    set_unfinished_transfers(a.n);
    return Reply::null();
  });
  r.add("log_event", I, [](CommandContext&, const LogEvent& a) {
    write_log(a.level, a.message);
    return Reply::null();
  });
  // With no log folder text to give, the page gets null and not an error.
  r.add("log_dir", I, [](CommandContext&, const NoArgs&) { return Reply::text_or_null(log_folder_text()); });
  r.add("quit_app", I, [](CommandContext& c, const NoArgs&) {
    quit_app(c.shell);
    return Reply::null();
  });
  r.add("take_pending_urls", I, [](CommandContext&, const NoArgs&) { return Reply::success(take_pending_urls()); });
  r.add("take_refused_links", I, [](CommandContext&, const NoArgs&) {
    // Created as an array, not left as a default null value, so the page gets [] when no link was
    // refused.
    nlohmann::json out = nlohmann::json::array();
    // The links are taken once, before the loop starts, and each is rebuilt as an object with its
    // reason, such as {"link": ..., "reason": ...}.
    for (const auto& refused : take_refused_links())
      out.push_back({{"link", refused.link}, {"reason", refused.reason}});
    return Reply::success(out);
  });
}

}  // namespace wendrel::app
