#include "secrets/secret_store.h"

#include <libsecret/secret.h>
#include <string.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/app_identity.h"
#include "runtime/failure.h"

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

// What a failure of the Secret Service means, in plain words, chosen by the
// error's domain and code (never by its message, which names D-Bus object
// paths such as "/org/freedesktop/secrets/collection/login"). `bus_name` is
// the error's name shown in brackets after the words; a D-Bus error's own
// name is read from its code.
struct StoreCause {
  bool no_access;
  const char* words;
  const char* bus_name;
};

std::optional<StoreCause> cause_of(const GError* e) {
  if (!e) return std::nullopt;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        return StoreCause{true, "no password keyring is running in this session", nullptr};
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
        return StoreCause{true, "the session's message bus could not be reached", nullptr};
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED: return StoreCause{true, "the keyring refused this program access", nullptr};
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return StoreCause{false,
                          "the keyring has no default collection to keep passwords in (it was deleted or never made; "
                          "create one in the system's passwords and keys manager)",
                          nullptr};
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_REPLY: return StoreCause{false, "the keyring did not answer", nullptr};
      default: return std::nullopt;
    }
  }
  if (e->domain == G_IO_ERROR) {
    if (e->code == G_IO_ERROR_CANCELLED) return StoreCause{true, "the keyring's unlock prompt was dismissed", nullptr};
    return StoreCause{true, "the session's message bus could not be reached", nullptr};
  }
  if (e->domain == SECRET_ERROR) {
    switch (e->code) {
      case SECRET_ERROR_IS_LOCKED:
        return StoreCause{true, "the keyring is locked and was not unlocked", "org.freedesktop.Secret.Error.IsLocked"};
      case SECRET_ERROR_NO_SUCH_OBJECT:
        return StoreCause{false,
                          "the keyring has no default collection to keep passwords in (it was deleted or never made; "
                          "create one in the system's passwords and keys manager)",
                          "org.freedesktop.Secret.Error.NoSuchObject"};
      case SECRET_ERROR_PROTOCOL:
        return StoreCause{false, "the keyring answered in a way this program does not understand", nullptr};
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Unreachable or refusing services are told apart from other failures: the
// first means the store cannot be used at all in this session.
KeychainError from_gerror(const GError* e) {
  const std::optional<StoreCause> cause = cause_of(e);
  std::string words;
  if (cause) {
    words = cause->words;
    std::string name = cause->bus_name ? cause->bus_name : "";
    if (e->domain == G_DBUS_ERROR) {
      gchar* encoded = g_dbus_error_encode_gerror(e);
      name = encoded;
      g_free(encoded);
    }
    if (!name.empty()) words += " [" + name + "]";
  } else {
    words = e && e->message ? e->message : "unknown error";
  }
  if (cause && cause->no_access)
    return {KeychainError::Kind::NoStorageAccess, "Couldn't access platform secure storage: " + words};
  return {KeychainError::Kind::PlatformFailure, "Platform secure storage failure: " + words};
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

// How long one store call may take before it is given up: a locked keyring
// asks the user to unlock it, and a keyring that hangs must not hold a save
// for minutes.
std::atomic<long long> g_wait_ms{-1};

std::chrono::milliseconds wait_limit() {
  long long ms = g_wait_ms.load();
  if (ms < 0) {
    ms = 25000;
    if (const char* env = std::getenv("WENDREL_KEYRING_WAIT_MS")) {
      char* end = nullptr;
      const long long v = std::strtoll(env, &end, 10);
      if (end != env && *end == '\0' && v > 0) ms = v;
    }
    g_wait_ms.store(ms);
  }
  return std::chrono::milliseconds(ms);
}

struct CancellableOwner {
  GCancellable* c = g_cancellable_new();
  CancellableOwner() = default;
  CancellableOwner(const CancellableOwner&) = delete;
  CancellableOwner& operator=(const CancellableOwner&) = delete;
  ~CancellableOwner() { g_object_unref(c); }
};

KeychainError gave_up() {
  return {KeychainError::Kind::NoStorageAccess,
          "Couldn't access platform secure storage: the keyring did not answer in " +
              std::to_string((wait_limit().count() + 999) / 1000) + " s"};
}

// libsecret keeps one connection to the keyring for the process, with the
// session its secrets travel in. The keyring ends that session when a call
// on it is given up (a time-out cancels the call) or when the keyring
// restarts; a kept connection then fails every later call with "the session
// wrapping the secret does not exist". Dropping it makes the next call open
// a new one: each call asks the keyring itself. Called by the thread of the
// call that was given up, once its call has returned, so that no call of its
// own is still running on the connection it drops.
void forget_keyring_connection() { secret_service_disconnect(); }

// The keyring libsecret holds is not the one there now: it no longer knows
// the session ("NoSession", which libsecret may hand on stripped of its name,
// as a D-Bus error it has no code for), or the daemon it spoke to has gone
// from the bus (a keyring that restarted has another unique name). A new
// connection asks for the keyring by its well-known name again.
bool stale_session(const GError* e) {
  if (!e) return false;
  if (g_dbus_error_is_remote_error(e)) {
    gchar* name = g_dbus_error_get_remote_error(e);
    const bool stale = name && std::strcmp(name, "org.freedesktop.Secret.Error.NoSession") == 0;
    g_free(name);
    return stale;
  }
  if (e->domain == G_IO_ERROR) return e->code == G_IO_ERROR_DBUS_ERROR;
  return e->domain == G_DBUS_ERROR &&
         (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Runs one libsecret call; on a stale connection it is dropped and the call
// made once more on a new one (storing, reading and clearing the same entry
// twice come to the same thing). A call given up (cancelled) leaves the
// connection dropped too, for the keyring ends its session then.
template <typename Call>
auto with_fresh_session(GErrorOwner& err, GCancellable* cancel, Call call) {
  auto out = call(&err.e);
  if (stale_session(err.e) && !g_cancellable_is_cancelled(cancel)) {
    g_clear_error(&err.e);
    forget_keyring_connection();
    out = call(&err.e);
  }
  if (g_cancellable_is_cancelled(cancel)) forget_keyring_connection();
  return out;
}

// The store's answer for a lookup: the password, or the failure (no entry included).
std::variant<std::string, KeychainError> lookup(const std::string& account, GCancellable* cancel) {
  if (auto err = open_keychain_entry(account)) return *err;
  GErrorOwner err;
  gchar* pw = with_fresh_session(err, cancel, [&](GError** e) {
    return secret_password_lookup_sync(&schema(), cancel, e, "service", kAppIdentifier, "account", account.c_str(),
                                       nullptr);
  });
  if (g_cancellable_is_cancelled(cancel)) {
    if (pw) secret_password_free(pw);
    return gave_up();
  }
  if (err.e) return from_gerror(err.e);
  if (!pw) return KeychainError{KeychainError::Kind::NoEntry, "No matching entry found in secure storage"};
  std::string out(pw);
  secret_password_free(pw);  // wipes the store's copy
  return out;
}

std::optional<std::string> store(const std::string& account, const std::string& password, GCancellable* cancel) {
  if (auto err = open_keychain_entry(account)) return describe_keychain_error(*err);
  if (utf16_units(password) > kMaxPasswordUnits)
    return describe_keychain_error(too_long("password encoded as UTF-16", kMaxPasswordUnits * 2));
  const std::string label = std::string(kProductName) + " password for " + account;
  GErrorOwner err;
  with_fresh_session(err, cancel, [&](GError** e) {
    return secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), cancel, e,
                                      "service", kAppIdentifier, "account", account.c_str(), nullptr);
  });
  if (g_cancellable_is_cancelled(cancel)) return describe_keychain_error(gave_up());
  if (err.e) return describe_keychain_error(from_gerror(err.e));
  return std::nullopt;
}

std::optional<std::string> clear(const std::string& account, GCancellable* cancel) {
  if (auto err = open_keychain_entry(account)) return describe_keychain_error(*err);
  GErrorOwner err;
  with_fresh_session(err, cancel, [&](GError** e) {
    return secret_password_clear_sync(&schema(), cancel, e, "service", kAppIdentifier, "account", account.c_str(),
                                      nullptr);
  });
  if (g_cancellable_is_cancelled(cancel)) return describe_keychain_error(gave_up());
  if (err.e) return describe_keychain_error(from_gerror(err.e));
  return std::nullopt;  // removed, or nothing was stored
}

// Runs one store call on a thread of its own and waits for it, at most the
// wait limit: then the call is cancelled, which ends libsecret's wait for the
// keyring (an unlock prompt included), and `gave_up` is answered. The thread
// owns what it uses (the call holds copies), so a call that still doesn't
// return is left to end by itself. A failure that escapes the call is
// reported and answered as nullopt.
template <typename T>
std::optional<T> run_keychain_call(std::function<T(GCancellable*)> call, T gave_up_answer) {
  struct State {
    std::mutex lock;  // guards answer and done
    std::condition_variable cv;
    std::optional<T> answer;
    bool done = false;
    CancellableOwner cancel;
  };
  auto state = std::make_shared<State>();
  std::thread worker([state, call = std::move(call)] {
    std::optional<T> answer;
    try {
      answer = call(state->cancel.c);
    } catch (...) {
      report_current_exception();
    }
    std::lock_guard lock(state->lock);
    state->answer = std::move(answer);
    state->done = true;
    state->cv.notify_all();
  });
  std::unique_lock lock(state->lock);
  if (!state->cv.wait_for(lock, wait_limit(), [&] { return state->done; })) {
    g_cancellable_cancel(state->cancel.c);
    if (!state->cv.wait_for(lock, std::chrono::seconds(5), [&] { return state->done; })) {
      lock.unlock();
      worker.detach();
      return gave_up_answer;
    }
  }
  lock.unlock();
  worker.join();
  return std::move(state->answer);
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
  auto answer = run_keychain_call<std::optional<std::string>>(
      [account](GCancellable* cancel) -> std::optional<std::string> {
        auto r = lookup(account, cancel);
        if (auto* pw = std::get_if<std::string>(&r)) return std::move(*pw);
        return std::nullopt;
      },
      std::nullopt);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

std::optional<std::string> set_saved_password(const std::string& account, const std::string& password) {
  struct Copy {  // the thread's own copy of the password, wiped when it goes
    std::string pw;
    ~Copy() { wipe(pw); }
  };
  auto copy = std::make_shared<Copy>(Copy{password});
  auto answer = run_keychain_call<std::optional<std::string>>(
      [account, copy](GCancellable* cancel) { return store(account, copy->pw, cancel); },
      describe_keychain_error(gave_up()));
  if (!answer) return std::string(kKeyringCrashedText);
  return *answer;
}

std::optional<std::string> delete_saved_password(const std::string& account) {
  auto answer = run_keychain_call<std::optional<std::string>>(
      [account](GCancellable* cancel) { return clear(account, cancel); }, describe_keychain_error(gave_up()));
  if (!answer) return std::string(kKeyringCrashedText);
  return *answer;
}

void set_keyring_wait_limit(std::chrono::milliseconds limit) { g_wait_ms.store(limit.count()); }

bool move_saved_password(const std::string& from, const std::string& to, bool keep) {
  auto pw = get_saved_password(from);
  if (!pw) return false;
  const bool stored = !set_saved_password(to, *pw).has_value();
  wipe(*pw);
  if (!stored) return false;
  if (!keep) (void)delete_saved_password(from);
  return true;
}

std::variant<std::string, KeychainError> probe_keychain() {
  CancellableOwner cancel;
  return lookup(kHealthCheckAccount, cancel.c);
}

}  // namespace wendrel::app
