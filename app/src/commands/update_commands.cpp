// The update check and install.

#include <string>

#include "commands/register_all.h"
#include "edit/edited_files.h"
#include "transfers/transfer_queue.h"
#include "updates/updater.h"

namespace wendrel::app {
namespace {

// Edited copies whose changes may still have to go up: every copy an edit
// watcher looks after.
std::size_t edits_waiting() { return edited_files_count(); }

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why an install must wait, or empty: the restart would cut running
// transfers short and drop edited copies before they are uploaded.
std::string install_blocker(Sessions& sessions) {
  const std::size_t transfers = running_transfer_count(sessions);
  const std::size_t edits = edits_waiting();
  if (transfers == 0 && edits == 0) return "";
  std::string what;
  if (transfers > 0) what = plural(transfers, "transfer is", "transfers are") + " running";
  if (edits > 0) {
    if (!what.empty()) what += " and ";
    what += plural(edits, "edited file is", "edited files are") + " still open for upload";
  }
  return "The update was not installed: " + what +
         ". Let transfers finish (or cancel them) and close edited files, then install again.";
}

}  // namespace

void register_update_commands(CommandRegistry& r) {
  r.add("check_update", RunKind::Task,
        [](CommandContext&, const NoArgs&) { return Reply::success(check_update(default_updater_config())); });
  r.add("install_update", RunKind::Task, [](CommandContext& ctx, const NoArgs&) {
    UpdaterConfig config = default_updater_config();
    config.blocker = [&ctx] { return install_blocker(ctx.sessions); };
    return Reply::fail_or_null(install_update(config));
  });
}

}  // namespace wendrel::app
