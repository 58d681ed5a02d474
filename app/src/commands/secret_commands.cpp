// secret_get, secret_set and secret_delete: a site's saved password by account.

#include "commands/register_all.h"
#include "secrets/secret_store.h"

namespace wendrel::app {
namespace {

// Shared by reading and deleting, which need only the account; storing has its own struct with the
// password.
struct AccountArg {
  std::string account;
  static auto fields() { return std::tuple{arg("account", &AccountArg::account)}; }
};

struct SecretSet {
  std::string account;
  std::string password;
  static auto fields() {
    return std::tuple{arg("account", &SecretSet::account), arg("password", &SecretSet::password)};
  }
};

Reply secret_get(CommandContext&, const AccountArg& a) {
  auto pw = get_saved_password(a.account);
  // An account with nothing saved is a normal answer, null, and not an error.
  if (!pw) return Reply::null();
  nlohmann::json reply = *pw;
  // Wiped only after the JSON value has its own copy; wiping first would damage the reply.
  wipe(*pw);
  return Reply::success(std::move(reply));
}

Reply secret_set(CommandContext&, const SecretSet& a) {
  // The store returns an error text only on failure, so an empty result means the password was
  // set.
  if (auto err = set_saved_password(a.account, a.password)) return Reply::fail(*err);
  return Reply::null();
}

Reply secret_delete(CommandContext&, const AccountArg& a) {
  if (auto err = delete_saved_password(a.account)) return Reply::fail(*err);
  return Reply::null();
}

}  // namespace

// All three run as tasks, so a slow secret store doesn't freeze the UI thread.
void register_secret_commands(CommandRegistry& registry) {
  registry.add("secret_get", RunKind::Task, secret_get);
  registry.add("secret_set", RunKind::Task, secret_set);
  registry.add("secret_delete", RunKind::Task, secret_delete);
}

}  // namespace wendrel::app
