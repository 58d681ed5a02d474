#pragma once
// Every command is declared once, in the file of its area here: name, how it
// runs, its argument struct and its body. register_all_commands declares them
// all into a registry; that registry is the one list of the front-end's
// commands.

#include <string_view>
#include <vector>

#include "dispatch/command.h"

namespace wendrel::app {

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

// Declares every command.
void register_all_commands(CommandRegistry& registry);

// Every command, declared once for the process.
const CommandRegistry& all_commands();
const std::vector<Command>& command_table();
// The command with exactly this name (byte for byte), or null.
const Command* find_command(std::string_view name);

}  // namespace wendrel::app
