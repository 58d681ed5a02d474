// Registers the update check and install.

#include "commands/outcome.h"
#include "commands/register_all.h"
#include "updates/updater.h"

namespace wendrel::app {

void register_update_commands(CommandRegistry& r) {
  r.add("check_update", [](CommandContext&, const DecodedArgs&) {
    return CommandOutcome::success(check_update(default_updater_config()));
  });
  r.add("install_update",
        [](CommandContext&, const DecodedArgs&) { return failure_or_null(install_update(default_updater_config())); });
}

}  // namespace wendrel::app
