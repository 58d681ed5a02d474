#pragma once
// The site commands: list, save, delete, delete all, rename (with their
// passwords) and duplicate; and the diagnostics report.

namespace wendrel::app {

class CommandRegistry;

void register_site_commands(CommandRegistry& registry);

}  // namespace wendrel::app
