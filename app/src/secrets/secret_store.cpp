#include "secrets/secret_store.h"

#include <libsecret/secret.h>
#include <string.h>

#include <exception>
#include <functional>
#include <thread>

#include "startup/app_identity.h"
#include "startup/failure.h"

namespace wendrel::app {
namespace {

const SecretSchema& schema() {
  static const SecretSchema s = {kAppIdentifier,
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return s;
}

struct GErrorOwner {
  GError* e = nullptr;
  ~GErrorOwner() {
    if (e) g_error_free(e);
  }
};

// Unreachable or refusing services are told apart from other failures: the
// first means the store cannot be used at all in this session.
KeychainError from_gerror(const GError* e) {
  const std::string msg = e && e->message ? e->message : "unknown error";
  bool no_access = false;
  if (e) {
    if (e->domain == G_DBUS_ERROR) {
      switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_DISCONNECTED: no_access = true; break;
        default: break;
      }
    } else if (e->domain == G_IO_ERROR) {
      no_access = true;  // no bus to connect to, or a dismissed unlock prompt
    } else if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) {
      no_access = true;
    }
  }
  if (no_access) return {KeychainError::Kind::NoStorageAccess, "Couldn't access platform secure storage: " + msg};
  return {KeychainError::Kind::PlatformFailure, "Platform secure storage failure: " + msg};
}

std::size_t utf16_units(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += (c >= 0xF0) ? 2 : 1;          // four-byte sequences are surrogate pairs
  }
  return n;
}

KeychainError too_long(const char* attr, std::size_t limit) {
  return {KeychainError::Kind::TooLong,
          std::string("Attribute '") + attr + "' is longer than platform limit of " + std::to_string(limit) + " chars"};
}

// The store's answer for a lookup: the password, or the failure (no entry included).
std::variant<std::string, KeychainError> lookup(const std::string& account) {
  if (auto err = open_keychain_entry(account)) return *err;
  GErrorOwner err;
  gchar* pw = secret_password_lookup_sync(&schema(), nullptr, &err.e, "service", kAppIdentifier, "account",
                                          account.c_str(), nullptr);
  if (err.e) return from_gerror(err.e);
  if (!pw) return KeychainError{KeychainError::Kind::NoEntry, "No matching entry found in secure storage"};
  std::string out(pw);
  secret_password_free(pw);  // wipes the store's copy
  return out;
}

std::optional<std::string> store(const std::string& account, const std::string& password) {
  if (auto err = open_keychain_entry(account)) return describe_keychain_error(*err);
  if (utf16_units(password) > kMaxPasswordUnits)
    return describe_keychain_error(too_long("password encoded as UTF-16", kMaxPasswordUnits * 2));
  const std::string label = std::string(kProductName) + " password for " + account;
  GErrorOwner err;
  secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr, &err.e,
                             "service", kAppIdentifier, "account", account.c_str(), nullptr);
  if (err.e) return describe_keychain_error(from_gerror(err.e));
  return std::nullopt;
}

std::optional<std::string> clear(const std::string& account) {
  if (auto err = open_keychain_entry(account)) return describe_keychain_error(*err);
  GErrorOwner err;
  secret_password_clear_sync(&schema(), nullptr, &err.e, "service", kAppIdentifier, "account", account.c_str(),
                             nullptr);
  if (err.e) return describe_keychain_error(from_gerror(err.e));
  return std::nullopt;  // removed, or nothing was stored
}

// Runs one store call on a thread of its own and waits for it. A failure that
// escapes the call is reported and answered as nullopt.
template <typename T>
std::optional<T> run_keychain_call(const std::function<T()>& call) {
  std::optional<T> answer;
  std::thread worker([&] {
    try {
      answer = call();
    } catch (...) {
      report_current_exception();
    }
  });
  worker.join();
  return answer;
}

}  // namespace

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

std::optional<KeychainError> open_keychain_entry(const std::string& account) {
  if (account.size() > kMaxAccountBytes) return too_long("user", kMaxAccountBytes);
  return std::nullopt;
}

std::string describe_keychain_error(const KeychainError& e) {
  if (e.kind == KeychainError::Kind::PlatformFailure || e.kind == KeychainError::Kind::NoStorageAccess)
    return "The system keychain is unavailable (" + e.text + ")";
  return e.text;
}

std::optional<std::string> get_saved_password(const std::string& account) {
  auto answer = run_keychain_call<std::optional<std::string>>([&]() -> std::optional<std::string> {
    auto r = lookup(account);
    if (auto* pw = std::get_if<std::string>(&r)) return std::move(*pw);
    return std::nullopt;
  });
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

std::optional<std::string> set_saved_password(const std::string& account, const std::string& password) {
  auto answer = run_keychain_call<std::optional<std::string>>([&] { return store(account, password); });
  if (!answer) return std::string(kKeyringCrashedText);
  return *answer;
}

std::optional<std::string> delete_saved_password(const std::string& account) {
  auto answer = run_keychain_call<std::optional<std::string>>([&] { return clear(account); });
  if (!answer) return std::string(kKeyringCrashedText);
  return *answer;
}

bool move_saved_password(const std::string& from, const std::string& to, bool keep) {
  auto pw = get_saved_password(from);
  if (!pw) return false;
  const bool stored = !set_saved_password(to, *pw).has_value();
  wipe(*pw);
  if (!stored) return false;
  if (!keep) (void)delete_saved_password(from);
  return true;
}

std::variant<std::string, KeychainError> probe_keychain() { return lookup(kHealthCheckAccount); }

}  // namespace wendrel::app
