#pragma once
// secret_get, secret_set and secret_delete: a site's saved password by account.

namespace wendrel::app {

class CommandRegistry;

void register_secret_commands(CommandRegistry& registry);

}  // namespace wendrel::app
