// Registers secret_get, secret_set and secret_delete: a site's saved password by account.

#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "secrets/secret_store.h"

namespace wendrel::app {
namespace {

Reply secret_get(CommandContext&, const DecodedArgs& a) {
  auto pw = get_saved_password(a.text("account"));
  if (!pw) return Reply::null();
  nlohmann::json reply = *pw;
  wipe(*pw);
  return Reply::success(std::move(reply));
}

Reply secret_set(CommandContext&, const DecodedArgs& a) {
  if (auto err = set_saved_password(a.text("account"), a.text("password"))) return Reply::fail(*err);
  return Reply::null();
}

Reply secret_delete(CommandContext&, const DecodedArgs& a) {
  if (auto err = delete_saved_password(a.text("account"))) return Reply::fail(*err);
  return Reply::null();
}

}  // namespace

void register_secret_commands(CommandRegistry& registry) {
  registry.add("secret_get", secret_get);
  registry.add("secret_set", secret_set);
  registry.add("secret_delete", secret_delete);
}

}  // namespace wendrel::app
