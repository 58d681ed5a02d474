#pragma once
// Site passwords in the Secret Service: one item per account (the site's
// name) in the default collection, under a schema named after the
// application identifier with the attributes "service" and "account". Every
// store call runs on a thread of its own, joined before the call returns.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace wendrel::app {

// A failure of the credential store.
struct KeychainError {
  enum class Kind {
    NoEntry,          // nothing stored for the account
    NoStorageAccess,  // no Secret Service reachable, or it refused access
    PlatformFailure,  // any other failure of the store
    BadEncoding,      // a stored secret that is not UTF-8
    TooLong,          // a length limit exceeded (checked before the store is touched)
  };
  Kind kind;
  std::string text;  // the kind's own text (never holds a password)
};

inline constexpr const char* kKeyringCrashedText = "the password keyring crashed";
inline constexpr const char* kHealthCheckAccount = "wendrel-health-check";

// Limits: the account in UTF-8 bytes, the password in UTF-16 code units.
inline constexpr std::size_t kMaxAccountBytes = 513;
inline constexpr std::size_t kMaxPasswordUnits = 1280;

// Checks the account's length (the store is not touched).
std::optional<KeychainError> open_keychain_entry(const std::string& account);

// "The system keychain is unavailable ({})" around the store's own text for
// platform and access failures; every other kind's text unchanged.
std::string describe_keychain_error(const KeychainError& e);

// The password, or none (no entry, any failure, a crashed store thread).
std::optional<std::string> get_saved_password(const std::string& account);
// Creates or replaces the account's password; answers an error text.
std::optional<std::string> set_saved_password(const std::string& account, const std::string& password);
// Removes the account's password (none stored is success); answers an error text.
std::optional<std::string> delete_saved_password(const std::string& account);
// Copies the password of `from` to `to` and, unless keep, removes it from
// `from`; answers whether a password now stands under `to`.
bool move_saved_password(const std::string& from, const std::string& to, bool keep);

// Reads the health-check account's password (on the caller's thread; the
// diagnostics command runs it on one of its own).
std::variant<std::string, KeychainError> probe_keychain();

// How long one store call may wait for the keyring (25 s unless the
// environment's WENDREL_KEYRING_WAIT_MS says otherwise); tests shorten it.
void set_keyring_wait_limit(std::chrono::milliseconds limit);

// Wipes a copy of a password before its memory goes.
void wipe(std::string& s);

}  // namespace wendrel::app
