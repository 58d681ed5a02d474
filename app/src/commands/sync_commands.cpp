// Registers the synchronisation and keep-up commands.

#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "keepup/keep_up.h"
#include "shell_api.h"
#include "sync/sync_plan.h"
#include "sync/sync_run.h"

namespace wendrel::app {

void register_sync_commands(CommandRegistry& r) {
  r.add("sync_plan", [](CommandContext& c, const DecodedArgs& a) {
    return sync_plan(c.sessions, a.u32("sessionId"), a.text("local"), a.text("remote"), a.text("direction"),
                     a.flag("mirror"), a.opt_text("exclude"), a.opt_bool("confirmEmpty").value_or(false));
  });
  r.add("sync_run", [](CommandContext& c, const DecodedArgs& a) {
    return sync_run(c.sessions, emit_all_of(c.shell), a.u32("sessionId"), a.text("local"), a.text("remote"),
                    a.text("direction"), a.flag("mirror"), a.opt_text("exclude"),
                    a.opt_bool("confirmEmpty").value_or(false));
  });
  r.add("start_keep_up", [](CommandContext& c, const DecodedArgs& a) {
    return Reply::fail_or_null(start_keep_up(c.sessions, emit_all_of(c.shell), a.u32("sessionId"), a.text("local"),
                                             a.text("remote"), a.flag("mirror"), a.flag("syncFirst"),
                                             a.opt_text("exclude")));
  });
  r.add("stop_keep_up", [](CommandContext& c, const DecodedArgs&) {
    stop_keep_up(emit_all_of(c.shell));
    return Reply::null();
  });
  r.add("keep_up_status", [](CommandContext&, const DecodedArgs&) { return Reply::success(keep_up_status()); });
}

}  // namespace wendrel::app
