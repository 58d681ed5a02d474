// Registers secret_get, secret_set and secret_delete: a site's saved password by account.

#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "secrets/secret_store.h"

namespace wendrel::app {
namespace {

CommandOutcome secret_get(CommandContext&, const DecodedArgs& a) {
  auto pw = get_saved_password(a.text("account"));
  if (!pw) return CommandOutcome::success(nullptr);
  nlohmann::json reply = *pw;
  wipe(*pw);
  return CommandOutcome::success(std::move(reply));
}

CommandOutcome secret_set(CommandContext&, const DecodedArgs& a) {
  if (auto err = set_saved_password(a.text("account"), a.text("password"))) return CommandOutcome::failure(*err);
  return CommandOutcome::success();
}

CommandOutcome secret_delete(CommandContext&, const DecodedArgs& a) {
  if (auto err = delete_saved_password(a.text("account"))) return CommandOutcome::failure(*err);
  return CommandOutcome::success();
}

}  // namespace

void register_secret_commands(CommandRegistry& registry) {
  registry.add("secret_get", secret_get);
  registry.add("secret_set", secret_set);
  registry.add("secret_delete", secret_delete);
}

}  // namespace wendrel::app
