#pragma once
// Every command body registers itself here by name; a file of bodies adds its
// register function to register_all_commands.

namespace wendrel::app {

class CommandRegistry;

void register_app_commands(CommandRegistry& registry);
void register_browse_commands(CommandRegistry& registry);
void register_viewer_commands(CommandRegistry& registry);
void register_sync_commands(CommandRegistry& registry);
void register_transfer_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);
void register_tool_commands(CommandRegistry& registry);
void register_import_commands(CommandRegistry& registry);
void register_dragout_commands(CommandRegistry& registry);
void register_site_commands(CommandRegistry& registry);
void register_secret_commands(CommandRegistry& registry);
void register_argument_records();

// Registers every body built so far (commands without one answer that they
// are not available yet).
void register_all_commands(CommandRegistry& registry);

}  // namespace wendrel::app
