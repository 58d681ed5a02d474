// Registers the application, window and log commands, the diagnostics
// report, and the inline commands of the shell's own state (quitting,
// pending links).

#include "commands/outcome.h"
#include "commands/register_all.h"
#include "links/links.h"
#include "log/app_log.h"
#include "shell_api.h"
#include "sites/diagnostics.h"
#include "state/close_guard.h"
#include "windows/window_commands.h"

namespace wendrel::app {

void register_app_commands(CommandRegistry& r) {
  r.add("notify", [](CommandContext& c, const DecodedArgs& a) {
    notify_user(c.shell, a.text("title"), a.text("body"));
    return CommandOutcome::success();
  });
  r.add("open_transfers_window",
        [](CommandContext& c, const DecodedArgs&) { return failure_or_null(open_transfers_window(c.shell)); });
  r.add("set_unfinished_transfers", [](CommandContext&, const DecodedArgs& a) {
    set_unfinished_transfers(a.u32("n"));
    return CommandOutcome::success();
  });
  r.add("log_event", [](CommandContext&, const DecodedArgs& a) {
    write_log(a.text("level"), a.text("message"));
    return CommandOutcome::success();
  });
  r.add("log_dir", [](CommandContext&, const DecodedArgs&) { return text_or_null(log_folder_text()); });
  r.add("quit_app", [](CommandContext& c, const DecodedArgs&) {
    quit_app(c.shell);
    return CommandOutcome::success();
  });
  r.add("diagnostics",
        [](CommandContext&, const DecodedArgs&) { return CommandOutcome::success(diagnostics_report()); });
  r.add("take_pending_urls",
        [](CommandContext&, const DecodedArgs&) { return CommandOutcome::success(take_pending_urls()); });
}

}  // namespace wendrel::app
