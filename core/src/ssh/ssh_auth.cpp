/*
 * Logs a user in on an SSH session with a password, a key file or the SSH agent, and explains a
 * failure in plain words. authenticate picks the path by the credential's type, and each path
 * makes its libssh2 calls inside session.call. Errors are copied out within that same call, before
 * a later one can replace them. Refusals by the server go through refused_login, which asks what
 * methods it offers, while other failures become connection errors. For keyboard-interactive the
 * session's user pointer is borrowed to hand the password to the callback.
 */
#include "ssh/ssh_auth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace wendrel {

namespace {

constexpr char kPuttyMagic[] = "PuTTY-User-Key-File";
constexpr std::size_t kPuttyMagicLen = sizeof kPuttyMagic - 1;  // 19

// Several libssh2 calls below take C strings, which would end silently at an embedded NUL, so such
// input is refused beforehand.
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// These two codes mean the credential was turned down. Other codes, such as a lost connection,
// must not be reported as a wrong password or key.
bool is_refusal(const SshError& e) {
  return (e.code == LIBSSH2_ERROR_AUTHENTICATION_FAILED || e.code == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED);
}

SshError nul_error() { return SshError::session(LIBSSH2_ERROR_INVAL, kNulByteMessage); }

// Keyboard-interactive: every prompt is answered with the password the
// session's user pointer holds for the length of the call.
void answer_with_password(const char*, int, const char*, int, int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                          LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
  // auth_password must have set the session's user pointer to the password before libssh2 calls
  // this.
  const auto* password = static_cast<const std::string*>(*abstract);
  for (int i = 0; i < num_prompts; ++i) {
    // libssh2 frees each answer with its allocator (the default: free).
    auto* text = static_cast<char*>(std::malloc(password->size() + 1));
    if (!text) {
      // If memory runs out, this prompt gets an empty answer and the loop goes on, so no response
      // is left unset.
      responses[i].text = nullptr;
      responses[i].length = 0;
      continue;
    }
    std::memcpy(text, password->data(), password->size());
    text[password->size()] = '\0';
    responses[i].text = text;
    // The length excludes the terminating NUL added above.
    responses[i].length = static_cast<unsigned int>(password->size());
  }
}

// The methods the server offers for user, "publickey, password" (empty when
// it names none), asked after a refusal to say why in plain words.
std::string offered_methods(SshSession& session, const std::string& user) {
  // The list belongs to libssh2, so it is copied into a string before the call ends.
  std::string list = session.call([&](LIBSSH2_SESSION* s) -> std::string {
    const char* l = libssh2_userauth_list(s, user.data(), static_cast<unsigned>(user.size()));
    return l ? std::string(l) : std::string();
  });
  std::string shown;
  for (char c : list) shown += c == ',' ? std::string(", ") : std::string(1, c);
  return shown;
}

// A refused login in plain words with the library's code after it: the cause
// first, then what the server offers, so that a wrong method reads as such.
// `methods` are the server's method names that would take the credential
// ("password" and "keyboard-interactive" for a password), `kind` its name.
CoreError refused_login(SshSession& session, const std::string& user, const SshError& err,
                        std::initializer_list<const char*> methods, const std::string& kind, const std::string& cause) {
  // Anything but a refusal returns at once, without asking a possibly broken session for its
  // methods.
  if (!is_refusal(err)) return auth_error_to_core(err);
  const std::string offered = offered_methods(session, user);
  // An empty list says nothing about the method, so the given cause is reported rather than a
  // claim that the method is not taken.
  bool takes = offered.empty();
  for (const char* m : methods) takes = takes || offered.find(m) != std::string::npos;
  std::string text;
  // A key refused with -18 by a server that offers only passwords reads "the server does not take
  // key logins; it offered password [Session(-18)]".
  if (!takes) text = "the server does not take " + kind + " logins; it offered " + offered;
  else text = cause + (offered.empty() ? std::string() : "; the server offered " + offered);
  return CoreError::auth(text + " [Session(" + std::to_string(err.code) + ")]");
}

Status auth_password(SshSession& session, const std::string& user, const std::string& password) {
  if (has_nul(user) || has_nul(password)) return auth_error_to_core(nul_error());
  if (session.call([&](LIBSSH2_SESSION* s) {
        // The return code is not used; the authenticated state read next decides. If it is not
        // set, keyboard-interactive is tried with the same password, since some servers take
        // passwords only that way.
        libssh2_userauth_password_ex(s, user.data(), static_cast<unsigned>(user.size()), password.data(),
                                     static_cast<unsigned>(password.size()), nullptr);
        return libssh2_userauth_authenticated(s) != 0;
      }))
    return ok_status();
  SshError err;
  const int rc = session.call([&](LIBSSH2_SESSION* s) {
    void** abstract = libssh2_session_abstract(s);
    // The session's own pointer is saved and put back right after the login attempt, so later
    // users of it do not find the address of a password that may be gone.
    void* saved = *abstract;
    *abstract = const_cast<std::string*>(&password);
    const int r = libssh2_userauth_keyboard_interactive_ex(s, user.data(), static_cast<unsigned>(user.size()),
                                                           answer_with_password);
    *abstract = saved;
    if (r != 0) err = SshError::last_of(s);
    return r;
  });
  // When libssh2 recorded no error, its return code stands in, so the message still carries a
  // code.
  if (rc != 0)
    return refused_login(session, user, err.code ? err : SshError::session(rc, ""),
                         {"password", "keyboard-interactive"}, "password", "wrong user name or password");
  // A login by the plain password method has already returned above and leaves no such mark on the
  // session.
  if (session.call([](LIBSSH2_SESSION* s) { return libssh2_userauth_authenticated(s) != 0; }))
    session.mark_prompted_login();
  return ok_status();
}

bool is_putty_key(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened counts as not PuTTY, which leaves it to libssh2 to report the
  // problem.
  if (!f) return false;
  char buf[kPuttyMagicLen];
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  // A file shorter than the 19 bytes fails on the count, so the unfilled rest of buf is never
  // compared.
  return n == kPuttyMagicLen && std::memcmp(buf, kPuttyMagic, kPuttyMagicLen) == 0;
}

Status auth_key_file(SshSession& session, const std::string& user, const credential::KeyFile& key) {
  // Recognised before any login attempt, so the user reads how to convert the key instead of a
  // library error. The NUL test comes first because fopen would open a shortened path.
  if (!has_nul(key.path) && is_putty_key(key.path)) return CoreError::auth(putty_key_text(key.path));
  if (has_nul(user) || has_nul(key.path) || (key.passphrase && has_nul(*key.passphrase)))
    return auth_error_to_core(nul_error());
  SshError err;
  const int rc = session.call([&](LIBSSH2_SESSION* s) {
    const int r =
        libssh2_userauth_publickey_fromfile_ex(s, user.data(), static_cast<unsigned>(user.size()), nullptr,
                                               key.path.c_str(), key.passphrase ? key.passphrase->c_str() : nullptr);
    if (r != 0) err = SshError::last_of(s);
    return r;
  });
  if (rc != 0)
    return refused_login(session, user, err.code ? err : SshError::session(rc, ""), {"publickey"}, "key",
                         "the server did not accept the key " + key.path + " for " + user);
  return ok_status();
}

// The agent handle; freeing it also closes the connection to the agent.
class AgentHandle {
 public:
  // Takes over the agent, which must not be null; the session must outlive this object, because
  // the destructor works through it.
  AgentHandle(SshSession& session, LIBSSH2_AGENT* agent) : session_(session), agent_(agent) {}
  ~AgentHandle() {
    session_.call([&](LIBSSH2_SESSION*) {
      libssh2_agent_disconnect(agent_);
      libssh2_agent_free(agent_);
      return 0;
    });
  }
  AgentHandle(const AgentHandle&) = delete;
  AgentHandle& operator=(const AgentHandle&) = delete;
  LIBSSH2_AGENT* get() const { return agent_; }

 private:
  SshSession& session_;
  LIBSSH2_AGENT* agent_;
};

Status auth_agent(SshSession& session, const std::string& user) {
  // Without the variable libssh2 only says "no auth sock variable".
  const char* sock = std::getenv("SSH_AUTH_SOCK");
  // A variable that is set but empty counts as no agent.
  if (!sock || !*sock)
    return CoreError::connection("no SSH agent is running (SSH_AUTH_SOCK is not set) [Session(" +
                                 std::to_string(LIBSSH2_ERROR_BAD_USE) + ")]")
        .with_reason(ErrorReason::AuthFailed);
  SshError err;
  LIBSSH2_AGENT* raw = session.call([&](LIBSSH2_SESSION* s) {
    LIBSSH2_AGENT* a = libssh2_agent_init(s);
    if (!a) {
      err = SshError::last_of(s);
      // A null agent without a recorded error still needs a code and a text for the message.
      if (err.code == 0) err = SshError::session(LIBSSH2_ERROR_AGENT_PROTOCOL, "no other error listed");
    }
    return a;
  });
  if (!raw) return auth_error_to_core(err);
  AgentHandle agent(session, raw);
  // Runs one agent call and records its error if the result is negative. Positive results pass
  // through unrecorded, because 1 is how the identity listing reports its end.
  const auto step = [&](auto&& f) {
    return session.call([&](LIBSSH2_SESSION* s) {
      const int r = f();
      if (r < 0) {
        err = SshError::last_of(s);
        if (err.code == 0) err = SshError::session(r, "");
      }
      return r;
    });
  };
  if (step([&] { return libssh2_agent_connect(agent.get()); }) < 0) return auth_error_to_core(err);
  if (step([&] { return libssh2_agent_list_identities(agent.get()); }) < 0) return auth_error_to_core(err);
  // These pointers refer to entries the agent handle owns, so they are used only while agent is
  // alive.
  std::vector<libssh2_agent_publickey*> identities;
  libssh2_agent_publickey* prev = nullptr;
  for (;;) {
    libssh2_agent_publickey* next = nullptr;
    // A null prev asks for the first identity, and each later call passes the one before. Two keys
    // take three calls, the last returning 1.
    const int r = step([&] { return libssh2_agent_get_identity(agent.get(), &next, prev); });
    if (r < 0) return auth_error_to_core(err);
    if (r == 1) break;
    identities.push_back(next);
    prev = next;
  }
  if (identities.empty())
    return auth_error_to_core(SshError::session(LIBSSH2_ERROR_INVAL, "no identities found in the ssh agent"));
  if (has_nul(user)) return auth_error_to_core(nul_error());
  // Each identity in turn: the key the server knows need not be the first.
  for (libssh2_agent_publickey* identity : identities) {
    if (step([&] { return libssh2_agent_userauth(agent.get(), user.c_str(), identity); }) == 0) return ok_status();
    // A refusal moves on to the next key; any other error would hit the remaining keys too, so it
    // ends the loop and refused_login reports it as a connection error.
    if (!is_refusal(err)) break;
  }
  return refused_login(session, user, err, {"publickey"}, "key",
                       "the server accepted none of the agent's " + std::to_string(identities.size()) +
                           (identities.size() == 1 ? " key" : " keys") + " for " + user);
}

}  // namespace

std::string putty_key_text(const std::string& path) {
  return path +
         " is a PuTTY key (.ppk), which this SSH library cannot read. Convert it in PuTTYgen (Conversions \u25B8 "
         "Export OpenSSH key) and point the site at the exported file.";
}

CoreError auth_error_to_core(const SshError& err) {
  // Keeps a rejected credential apart from a failed connection, so a caller can tell which of the
  // two happened.
  if (is_refusal(err)) return CoreError::auth(err.text());
  return CoreError::connection(err.text());
}

CoreError ssh_error_to_core(const SshError& err) { return CoreError::protocol(err.text()); }

Status authenticate(SshSession& session, const std::string& user, const Credential& credential) {
  if (const auto* p = std::get_if<credential::Password>(&credential)) return auth_password(session, user, p->password);
  if (const auto* k = std::get_if<credential::KeyFile>(&credential)) return auth_key_file(session, user, *k);
  if (std::holds_alternative<credential::Agent>(credential)) return auth_agent(session, user);
  // A credential of none of the three kinds ends here, without a call on the session.
  return CoreError::auth("SFTP requires credentials");
}

}  // namespace wendrel
