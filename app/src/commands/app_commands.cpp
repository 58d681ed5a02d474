// The application, window and log commands, and the inline commands of the
// shell's own state (quitting, pending links).

#include "log/app_log.h"
#include "state/close_guard.h"
#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "links/links.h"
#include "state/process_state.h"
#include "lib/utf8.h"
#include "shell_api.h"

namespace wendrel::app {
namespace {

CommandOutcome notify(CommandContext& ctx, const DecodedArgs& a) {
  if (auto err = ctx.shell.notify(a.text("title"), a.text("body"))) write_log("warn", "notification failed: " + *err);
  return CommandOutcome::success();
}

CommandOutcome open_transfers_window(CommandContext& ctx, const DecodedArgs&) {
  if (ctx.shell.window_exists("transfers")) {
    ctx.shell.focus_window("transfers");
    return CommandOutcome::success();
  }
  WindowSpec spec{"transfers", "index.html#transfers", "Transfers", 580, 420, 420, 220};
  if (auto err = ctx.shell.create_window(spec)) return CommandOutcome::failure(*err);
  return CommandOutcome::success();
}

CommandOutcome set_unfinished_transfers(CommandContext&, const DecodedArgs& a) {
  UNFINISHED_TRANSFERS.store(a.u32("n"));
  return CommandOutcome::success();
}

CommandOutcome log_event(CommandContext&, const DecodedArgs& a) {
  write_log(a.text("level"), a.text("message"));
  return CommandOutcome::success();
}

CommandOutcome log_dir(CommandContext&, const DecodedArgs&) {
  auto path = log_path();
  if (!path || !path->has_parent_path()) return CommandOutcome::success(nullptr);
  return CommandOutcome::success(to_valid_utf8(path->parent_path().string()));
}

CommandOutcome quit(CommandContext& ctx, const DecodedArgs&) {
  quit_app(ctx.shell);
  return CommandOutcome::success();
}

CommandOutcome take_urls(CommandContext&, const DecodedArgs&) {
  return CommandOutcome::success(nlohmann::json(take_pending_urls()));
}

}  // namespace

void register_app_commands(CommandRegistry& registry) {
  registry.add("notify", notify);
  registry.add("open_transfers_window", open_transfers_window);
  registry.add("set_unfinished_transfers", set_unfinished_transfers);
  registry.add("log_event", log_event);
  registry.add("log_dir", log_dir);
  registry.add("quit_app", quit);
  registry.add("take_pending_urls", take_urls);
}

}  // namespace wendrel::app
