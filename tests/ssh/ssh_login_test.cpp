// Logging in to a real OpenSSH sshd with every kind of credential, and what
// the user reads when a login fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "ssh/ssh_fixture.h"
#include "support/temp_dir.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

// What a case needs to stay alive until its login is over. Members are destroyed in reverse order,
// so the agent and the server go before the folder their keys were made in.
struct World {
  TempDir keys;
  std::unique_ptr<Sshd> sshd;
  std::unique_ptr<SshAgent> agent;
};

struct LoginCase {
  const char* name;
  SshdOptions server;
  // Called once the server runs, because some cases authorise keys on it or start an agent, which
  // is then kept in World.
  std::function<Credential(World&)> credential;
  // {keys} and {user} are filled in by the test, as the key folder and the account are known at
  // run time.
  std::string want;          // "ok", or the whole error text
  bool prefix_only = false;  // the text after a libssh2 code is libssh2's own
};

// gtest finds this through the argument's namespace and prints the name of a case; without it the
// struct would be dumped as bytes.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

Credential password(World&) { return credential::Password{test_user().password}; }

// passphrase locks the key file and given is what the login is told. The key is authorised either
// way, so where the two differ the failure comes from reading the file and not from the server.
Credential authorized_key(World& w, const std::string& type, const std::string& passphrase,
                          std::optional<std::string> given) {
  auto key = make_key(w.keys.path(), "id", type, passphrase);
  w.sshd->authorize_keys({key});
  return credential::KeyFile{key.string(), std::move(given)};
}

// The agent is given first and then second. With authorize_second the server knows second, so the
// login has to succeed although first is not authorised. Otherwise the server knows third, which
// the agent does not hold, and neither of its 2 keys can be accepted.
Credential agent_with(World& w, bool authorize_second, const std::string& second_type = "ed25519") {
  auto first = make_key(w.keys.path(), "first");
  auto second = make_key(w.keys.path(), "second", second_type);
  w.sshd->authorize_keys({authorize_second ? second : make_key(w.keys.path(), "third")});
  w.agent = std::make_unique<SshAgent>();
  w.agent->add(first);
  w.agent->add(second);
  return credential::Agent{};
}

// Password and public key are off, so a password can get in through a keyboard-interactive prompt
// alone.
SshdOptions kbd_only() {
  SshdOptions o;
  o.password = false;
  o.pubkey = false;
  o.kbd_interactive = true;
  return o;
}

SshdOptions pubkey_only() {
  SshdOptions o;
  o.password = false;
  return o;
}

const LoginCase kCases[] = {
    {"Password", {}, password, "ok"},
    {"PasswordOnKeyboardInteractiveOnlyServer", kbd_only(), password, "ok"},
    {"WrongPassword",
     {},
     [](World&) -> Credential { return credential::Password{"not-the-password"}; },
     "authentication failed: wrong user name or password; the server offered publickey, password [Session(-18)]"},
    {"WrongPasswordOnKeyboardInteractiveOnlyServer", kbd_only(),
     [](World&) -> Credential { return credential::Password{"not-the-password"}; },
     "authentication failed: wrong user name or password; the server offered keyboard-interactive [Session(-18)]"},
    {"PasswordOnPublicKeyOnlyServer", pubkey_only(), password,
     "authentication failed: the server does not take password logins; it offered publickey [Session(-18)]"},
    {"PasswordWithNulByte",
     {},
     [](World&) -> Credential { return credential::Password{std::string("pw\0x", 4)}; },
     "connection failed: [Session(-34)] provided data contained a nul byte and could not be used as as string"},
    {"KeyFileWithoutPassphrase", pubkey_only(), [](World& w) { return authorized_key(w, "ed25519", "", std::nullopt); },
     "ok"},
    {"KeyFileWithPassphrase", pubkey_only(),
     [](World& w) { return authorized_key(w, "ed25519", "s3cret phrase", "s3cret phrase"); }, "ok"},
    {"KeyFileWithWrongPassphrase", pubkey_only(),
     [](World& w) { return authorized_key(w, "ed25519", "s3cret phrase", "wrong"); },
     "connection failed: [Session(-16)] ", true},
    {"EncryptedKeyFileWithoutPassphrase", pubkey_only(),
     [](World& w) { return authorized_key(w, "ed25519", "s3cret phrase", std::nullopt); },
     "connection failed: [Session(-16)] ", true},
    {"RsaKeyFileWithDefaultAlgorithms", pubkey_only(),
     [](World& w) { return authorized_key(w, "rsa", "", std::nullopt); }, "ok"},
    {"KeyFileTheServerDoesNotKnow", pubkey_only(),
     [](World& w) -> Credential {
       // Called for its effect on the server: the key id is authorised and the returned credential
       // dropped, so other is refused by a server that does know a key.
       authorized_key(w, "ed25519", "", std::nullopt);
       return credential::KeyFile{make_key(w.keys.path(), "other").string(), std::nullopt};
     },
     "authentication failed: the server did not accept the key {keys}/other for {user}; the server offered "
     "publickey [Session(-18)]"},
    {"PuttyKeyFile", pubkey_only(),
     [](World& w) -> Credential {
       // The header is enough to bring up the PuTTY message; the file holds no key data.
       write_file(w.keys / "site.ppk", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n");
       return credential::KeyFile{(w.keys / "site.ppk").string(), std::nullopt};
     },
     "authentication failed: {keys}/site.ppk is a PuTTY key (.ppk), which this SSH library cannot read. Convert it in "
     "PuTTYgen (Conversions \u25B8 Export OpenSSH key) and point the site at the exported file."},
    {"KeyFileShorterThanThePuttyMarker", pubkey_only(),
     [](World& w) -> Credential {
       // These 14 bytes begin like the header of site.ppk but stop short of it, so the case ends
       // in libssh2's own error and not in the advice to convert the file.
       write_file(w.keys / "short", "PuTTY-User-Key");
       return credential::KeyFile{(w.keys / "short").string(), std::nullopt};
     },
     "connection failed: [Session(-16)] ", true},
    {"MissingKeyFile", pubkey_only(),
     [](World& w) -> Credential {
       return credential::KeyFile{(w.keys / "nope").string(), std::nullopt};
     },
     "connection failed: [Session(-16)] ", true},
    {"AgentWithTheRightKeySecond", pubkey_only(), [](World& w) { return agent_with(w, true); }, "ok"},
    {"AgentWithAnRsaKey", pubkey_only(), [](World& w) { return agent_with(w, true, "rsa"); }, "ok"},
    {"AgentWithoutTheRightKey", pubkey_only(), [](World& w) { return agent_with(w, false); },
     "authentication failed: the server accepted none of the agent's 2 keys for {user}; the server offered "
     "publickey [Session(-18)]"},
    {"EmptyAgent", pubkey_only(),
     [](World& w) -> Credential {
       // An agent that runs but was given no key, as opposed to the next case, where none can be
       // found.
       w.agent = std::make_unique<SshAgent>();
       return credential::Agent{};
     },
     "connection failed: [Session(-34)] no identities found in the ssh agent"},
    {"NoAgentRunning", pubkey_only(),
     [](World&) -> Credential {
       ::unsetenv("SSH_AUTH_SOCK");
       return credential::Agent{};
     },
     "connection failed: no SSH agent is running (SSH_AUTH_SOCK is not set) [Session(-39)]"},
    {"NoCredential",
     {},
     [](World&) -> Credential { return credential::None{}; },
     "authentication failed: SFTP requires credentials"},
};

class SshLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(SshLogin, GivesTheExpectedOutcome) {
  const LoginCase& c = GetParam();
  TempHome home;
  World w;
  // The order matters: the home folder comes first, because the login accepts and stores the host
  // key, then the server, then the credential, which may call authorize_keys on that server.
  w.sshd = std::make_unique<Sshd>(c.server);
  const Credential cred = c.credential(w);
  auto r = open_to(*w.sshd, cred);
  std::string want = c.want;
  // Both placeholders are six characters long, and one occurrence of each is replaced.
  if (auto at = want.find("{keys}"); at != std::string::npos) want.replace(at, 6, w.keys.str());
  if (auto at = want.find("{user}"); at != std::string::npos) want.replace(at, 6, test_user().name);
  const std::string got = outcome(r);
  if (c.prefix_only) {
    EXPECT_EQ(got.substr(0, want.size()), want) << got << "\n" << w.sshd->log();
    // The prefix ends with the blank after the code, so a longer text means that a message follows
    // it.
    EXPECT_GT(got.size(), want.size()) << "libssh2's message is missing";
  } else {
    EXPECT_EQ(got, want) << w.sshd->log();
  }
  if (r.ok()) {
    EXPECT_TRUE(ssh_authenticated(**r));
  }
}

// Only a login that answered keyboard-interactive prompts is marked: its
// answers may not be good for a second connection.
TEST(SshLoginPrompts, OnlyAKeyboardInteractiveLoginIsMarkedAsPrompted) {
  struct Case {
    const char* name;
    SshdOptions server;
    std::function<Credential(World&)> credential;
    bool prompted;
  };
  const Case cases[] = {
      {"password", {}, password, false},
      {"keyboard-interactive", kbd_only(), password, true},
      {"key file", pubkey_only(), [](World& w) { return authorized_key(w, "ed25519", "", std::nullopt); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    World w;
    w.sshd = std::make_unique<Sshd>(c.server);
    auto r = open_to(*w.sshd, c.credential(w));
    // Fatal, because the next line reads the session.
    ASSERT_TRUE(r.ok()) << outcome(r) << w.sshd->log();
    EXPECT_EQ((*r)->prompted_login(), c.prompted);
  }
}

// The names become part of the test names, where gtest accepts letters, digits and underscores, so
// entries of kCases must be unique and written without blanks.
INSTANTIATE_TEST_SUITE_P(Credentials, SshLogin, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace wendrel::test
