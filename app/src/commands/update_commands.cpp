// The update check and install.

#include <string>
#include <vector>

#include "commands/register_all.h"
#include "edit/edited_files.h"
#include "keepup/keep_up.h"
#include "sync/sync_run.h"
#include "transfers/transfer_queue.h"
#include "updates/updater.h"

namespace wendrel::app {
namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

// Why an install must wait, or empty: the restart would cut short the
// transfers (also those of sessions closed meanwhile, whose workers still
// run), the synchronisation runs and the keep-up, which can leave a file
// half written on the server, and would drop edited copies before they are
// uploaded.
std::string install_blocker() {
  const std::size_t transfers = running_transfer_count();
  const std::size_t syncs = running_sync_count();
  const bool keep_up = keep_up_running();
  const std::size_t edits = edited_files_count();
  std::vector<std::string> running, todo;
  if (transfers > 0) {
    running.push_back(plural(transfers, "transfer is", "transfers are") + " running");
    todo.emplace_back("let transfers finish (or cancel them)");
  }
  if (syncs > 0) {
    running.push_back(syncs == 1 ? std::string("a synchronisation is running")
                                 : plural(syncs, "synchronisation is", "synchronisations are") + " running");
    todo.emplace_back(syncs == 1 ? "let it finish" : "let them finish");
  }
  if (keep_up) {
    running.emplace_back("a remote folder is being kept up to date");
    todo.emplace_back("stop keeping it up to date");
  }
  if (edits > 0) {
    running.push_back(plural(edits, "edited file is", "edited files are") + " still open for upload");
    todo.emplace_back("close edited files");
  }
  if (running.empty()) return "";
  std::string advice = joined(todo);
  advice[0] = static_cast<char>(advice[0] - 'a' + 'A');
  return "The update was not installed: " + joined(running) + ". " + advice + ", then install again.";
}

}  // namespace

void register_update_commands(CommandRegistry& r) {
  r.add("check_update", RunKind::Task,
        [](CommandContext&, const NoArgs&) { return Reply::success(check_update(default_updater_config())); });
  r.add("install_update", RunKind::Task, [](CommandContext&, const NoArgs&) {
    UpdaterConfig config = default_updater_config();
    config.blocker = [] { return install_blocker(); };
    return Reply::fail_or_null(install_update(config));
  });
}

}  // namespace wendrel::app
