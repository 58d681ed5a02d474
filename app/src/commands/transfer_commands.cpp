// Registers the transfer queue's commands: enqueue, enqueue_batch (a whole
// selection in one call), cancel_transfer, the
// three transfer settings and drop_partial (a cleared row's kept partial).

#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "ops/file_transfer.h"
#include "shell_api.h"
#include "transfers/transfer_queue.h"

namespace wendrel::app {

void register_transfer_commands(CommandRegistry& r) {
  r.add("enqueue", [](CommandContext& c, const DecodedArgs& a) {
    EnqueueArgs args{a.u32("sessionId"),    a.flag("upload"),  a.flag("isDir"),        a.text("name"),
                     a.text("local"),       a.text("remote"),  a.opt_i32("overwrite"), a.opt_bool("resume"),
                     a.opt_text("partial"), a.opt_bool("move")};
    return enqueue(c.sessions, emit_all_of(c.shell), args);
  });
  r.add("enqueue_batch", [](CommandContext& c, const DecodedArgs& a) {
    EnqueueBatchArgs args{a.u32("sessionId"), a.flag("upload"), a.opt_bool("move").value_or(false),
                          enqueue_items_of(a.record("items"))};
    return enqueue_batch(c.sessions, emit_all_of(c.shell), args);
  });
  r.add("cancel_transfer", [](CommandContext& c, const DecodedArgs& a) {
    cancel_transfer(c.sessions, a.u32("sessionId"), a.u64("id"));
    return Reply::null();
  });
  r.add("set_max_parallel", [](CommandContext& c, const DecodedArgs& a) {
    set_max_parallel(c.sessions, a.u32("n"));
    return Reply::null();
  });
  r.add("set_speed_limit", [](CommandContext& c, const DecodedArgs& a) {
    set_speed_limit(c.sessions, a.u64("kbs"));
    return Reply::null();
  });
  r.add("set_paused", [](CommandContext& c, const DecodedArgs& a) {
    set_paused(c.sessions, a.flag("paused"));
    return Reply::null();
  });
  r.add("drop_partial", [](CommandContext&, const DecodedArgs& a) {
    drop_claimed_partial(a.text("local"), a.text("partial"));
    return Reply::null();
  });
}

}  // namespace wendrel::app
