#include "commands/register_all.h"

namespace wendrel::app {

void register_all_commands(CommandRegistry& registry) {
  register_argument_records();
  register_app_commands(registry);
  register_browse_commands(registry);
  register_site_commands(registry);
  register_secret_commands(registry);
  register_viewer_commands(registry);
  register_sync_commands(registry);
  register_transfer_commands(registry);
  register_update_commands(registry);
  register_tool_commands(registry);
  register_import_commands(registry);
  register_dragout_commands(registry);
}

}  // namespace wendrel::app
