/*
 * Fills one registry, area by area, on first use and answers both listing and lookup from it.
 */
#include "commands/register_all.h"

namespace wendrel::app {

void register_all_commands(CommandRegistry& registry) {
  register_browse_commands(registry);
  register_tool_commands(registry);
  register_viewer_commands(registry);
  register_dragout_commands(registry);
  register_sync_commands(registry);
  register_site_commands(registry);
  register_secret_commands(registry);
  register_app_commands(registry);
  register_update_commands(registry);
  register_transfer_commands(registry);
  register_import_commands(registry);
}

const CommandRegistry& all_commands() {
  // Initialised once even when several threads arrive together, and kept until the program ends,
  // so references and pointers into it can be held.
  static const CommandRegistry registry = [] {
    CommandRegistry r;
    register_all_commands(r);
    return r;
  }();
  return registry;
}

const std::vector<Command>& command_table() { return all_commands().commands(); }

const Command* find_command(std::string_view name) { return all_commands().find(name); }

}  // namespace wendrel::app
