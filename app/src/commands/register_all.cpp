#include "commands/register_all.h"

namespace wendrel::app {

void register_all_commands(CommandRegistry& registry) {
  register_argument_records();
  register_app_commands(registry);
  register_browse_commands(registry);
  register_transfer_commands(registry);
}

}  // namespace wendrel::app
