// Registers the application, window and log commands, the diagnostics
// report, and the inline commands of the shell's own state (quitting,
// pending links).

#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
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
    return Reply::null();
  });
  r.add("open_transfers_window",
        [](CommandContext& c, const DecodedArgs&) { return Reply::fail_or_null(open_transfers_window(c.shell)); });
  r.add("set_unfinished_transfers", [](CommandContext&, const DecodedArgs& a) {
    set_unfinished_transfers(a.u32("n"));
    return Reply::null();
  });
  r.add("log_event", [](CommandContext&, const DecodedArgs& a) {
    write_log(a.text("level"), a.text("message"));
    return Reply::null();
  });
  r.add("log_dir", [](CommandContext&, const DecodedArgs&) { return Reply::text_or_null(log_folder_text()); });
  r.add("quit_app", [](CommandContext& c, const DecodedArgs&) {
    quit_app(c.shell);
    return Reply::null();
  });
  r.add("diagnostics",
        [](CommandContext&, const DecodedArgs&) { return Reply::success(nlohmann::json(diagnostics_report())); });
  r.add("take_pending_urls", [](CommandContext&, const DecodedArgs&) { return Reply::success(take_pending_urls()); });
}

}  // namespace wendrel::app
