// The host-key check against a real sshd: unknown, trusted, changed and
// revoked keys, our file and the user's OpenSSH file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "ssh/host_keys.h"
#include "ssh/known_hosts_file.h"
#include "ssh/ssh_fixture.h"
#include "support/temp_dir.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

// The key libssh2 negotiates with the rig's sshd when nothing is stored
// (its own list puts ECDSA first).
const std::string kFirstType = "ecdsa";

// "<type name> <base64>" of one of the server's host keys (its .pub file).
std::string public_key_fields(const Sshd& sshd, const std::string& type) {
  // A .pub line is the type name, the base64 key and a comment; reading by whitespace keeps the
  // first two, which is also how a known_hosts line ends.
  std::istringstream in(read_file(sshd.dir() / ("ssh_host_" + type + "_key.pub")));
  std::string name, b64;
  in >> name >> b64;
  return name + " " + b64;
}

// Each test gets its own home folder, key folder and running sshd. The two known_hosts files don't
// exist at the start, so a test decides what is stored by writing them or by connecting. The login
// is the same valid one throughout, which leaves the stored keys and the trust argument to decide
// the result.
class HostKeyCheck : public ::testing::Test {
 protected:
  fs::path app_file() const { return home_.path() / ".config/wendrel/known_hosts"; }
  fs::path user_file() const { return home_.path() / ".ssh/known_hosts"; }
  // The known_hosts form for a port other than 22: the address in brackets, a colon and the port.
  std::string field() const { return "[127.0.0.1]:" + std::to_string(sshd_.port()); }
  Result<std::shared_ptr<SshSession>> open(const HostKeyTrust& trust) {
    return open_to(sshd_, credential::Password{test_user().password}, trust);
  }
  // A key the server does not have, of the given type.
  std::string foreign_key(const std::string& type) {
    // Makes a new key pair in the test's own folder, so its public half is well formed but can't
    // match the server's.
    auto k = make_key(keys_.path(), "foreign-" + type, type);
    std::istringstream in(read_file(k.string() + ".pub"));
    std::string name, b64;
    in >> name >> b64;
    return name + " " + b64;
  }

  TempHome home_;
  TempDir keys_;
  Sshd sshd_;
};

TEST_F(HostKeyCheck, UnknownKeyIsReportedWithItsFingerprintAndNothingIsStored) {
  auto r = open(trust::NotGiven{});
  ASSERT_FALSE(r.ok());
  // The whole error is compared, so the fingerprint must be that of the key the server presented.
  EXPECT_EQ(r.error(), CoreError::unknown_host_key(sshd_.fingerprint(kFirstType)));
  EXPECT_FALSE(fs::exists(app_file()));
}

TEST_F(HostKeyCheck, TrustingExactlyTheFingerprintStoresExactlyOneLine) {
  ASSERT_TRUE(open(trust::Expected{sshd_.fingerprint(kFirstType)}).ok());
  // The stored line is the host field, the type and base64 from the server's .pub file, and a
  // fixed trailing comment.
  const std::string line = field() + " " + public_key_fields(sshd_, kFirstType) + " added by wendrel\n";
  EXPECT_EQ(read_file(app_file()), line);
  // From now on the key is trusted without asking, and stored only once.
  auto again = open(trust::NotGiven{});
  EXPECT_TRUE(again.ok()) << outcome(again);
  EXPECT_EQ(read_file(app_file()), line);
}

TEST_F(HostKeyCheck, ConfirmingAnotherFingerprintForAnUnknownKeyIsAMismatch) {
  // The RSA key does belong to this server, but the ECDSA one is presented. A confirmation counts
  // only for the key actually shown, and the error names that one.
  auto r = open(trust::Expected{sshd_.fingerprint("rsa")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), CoreError::host_key_mismatch(sshd_.fingerprint(kFirstType)));
  EXPECT_FALSE(fs::exists(app_file()));
}

TEST_F(HostKeyCheck, NewServerKeyIsAMismatchUntilTheNewFingerprintIsConfirmed) {
  ASSERT_TRUE(open(trust::AcceptAndStore{}).ok());
  const std::string old_line = read_file(app_file());
  sshd_.restart(true);
  // Read after the restart, which gives the server new keys; an earlier value would be the old
  // key's fingerprint.
  const std::string fp = sshd_.fingerprint(kFirstType);
  // Neither no decision, nor blanket acceptance, nor a wrong fingerprint may replace a stored key.
  // The 43 characters are the length of a SHA-256 digest in base64 without padding (32 bytes), so
  // the last value is well formed and merely different.
  for (const HostKeyTrust& t : {HostKeyTrust{trust::NotGiven{}}, HostKeyTrust{trust::AcceptAndStore{}},
                                HostKeyTrust{trust::Expected{"SHA256:" + std::string(43, 'x')}}}) {
    auto r = open(t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CoreError::host_key_mismatch(fp));
  }
  EXPECT_EQ(read_file(app_file()), old_line);
  ASSERT_TRUE(open(trust::Expected{fp}).ok());
  // The new key is appended and the old line stays. The next connection succeeds with both
  // present, so one matching line is enough.
  EXPECT_EQ(read_file(app_file()),
            old_line + field() + " " + public_key_fields(sshd_, kFirstType) + " added by wendrel\n");
  EXPECT_TRUE(open(trust::NotGiven{}).ok());
}

TEST_F(HostKeyCheck, UsersOpenSshFileIsTrustedButNeverWritten) {
  // Written by OpenSSH itself, with hashed names (Debian's default).
  std::string scanned;
  ASSERT_EQ(
      run_command({"ssh-keyscan", "-H", "-t", "ecdsa", "-p", std::to_string(sshd_.port()), "127.0.0.1"}, &scanned), 0);
  // The |1| prefix marks a hashed host name; without it the test would not cover hashed entries.
  ASSERT_NE(scanned.find("|1|"), std::string::npos) << scanned;
  // substr(8) cuts "ssh-rsa " and leaves the base64 alone, placed here behind another type name.
  // This line is for other hosts and must not keep the scanned entry after it from being found.
  write_file(user_file(),
             "@cert-authority *.corp ssh-ed25519 " + public_key_fields(sshd_, "rsa").substr(8) + "\n" + scanned);
  const std::string before = read_file(user_file());
  auto r = open(trust::NotGiven{});
  EXPECT_TRUE(r.ok()) << outcome(r);
  EXPECT_EQ(read_file(user_file()), before);
  // A key trusted through the user's file isn't copied into ours either.
  EXPECT_FALSE(fs::exists(app_file()));
}

TEST_F(HostKeyCheck, StaleEntryInTheUsersFileBesideCertAuthorityLineIsAMismatch) {
  // The * covers this host too, but an authority line is no host key entry; the plain line after
  // it is the one that conflicts with the server.
  write_file(user_file(),
             "@cert-authority * " + foreign_key("ed25519") + "\n" + field() + " " + foreign_key("ed25519") + "\n");
  auto r = open(trust::NotGiven{});
  ASSERT_FALSE(r.ok());
  // The stored entry's type is negotiated, so the server shows its ED25519 key.
  EXPECT_EQ(r.error(), CoreError::host_key_mismatch(sshd_.fingerprint("ed25519")));
}

TEST_F(HostKeyCheck, MismatchInOurFileIsFinalEvenWhenTheUsersFileHoldsTheKey) {
  // The two files disagree: ours holds a foreign key and the user's the right one. Ours decides,
  // and even AcceptAndStore doesn't override it.
  write_file(app_file(), field() + " " + foreign_key("ed25519") + " added by wendrel\n");
  write_file(user_file(), field() + " " + public_key_fields(sshd_, kFirstType) + "\n");
  auto r = open(trust::AcceptAndStore{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::HostKeyMismatch);
}

TEST_F(HostKeyCheck, PlainHostEntryIsConsultedForAnyPort) {
  // No brackets and no port, although the server isn't on port 22. If this entry were not
  // consulted, the result would be an unknown key instead of a mismatch.
  write_file(app_file(), "127.0.0.1 " + foreign_key("ed25519") + "\n");
  EXPECT_EQ(open(trust::NotGiven{}).error().kind(), ErrorKind::HostKeyMismatch);
  write_file(app_file(), "127.0.0.1 " + public_key_fields(sshd_, kFirstType) + "\n");
  EXPECT_TRUE(open(trust::NotGiven{}).ok());
}

TEST_F(HostKeyCheck, StoredKeyTypeIsNegotiatedSoAnotherOfferedTypeRaisesNoFalseMismatch) {
  struct Case {
    const char* type;  // the one key of the server we hold
  };
  for (const Case c : {Case{"rsa"}, Case{"ecdsa"}, Case{"ed25519"}}) {
    // Overwrites the file, so each round holds one type only. With just the RSA key stored, for
    // example, the default order would bring up the ECDSA key, which isn't on file; the connection
    // passes because the stored type is asked for.
    write_file(app_file(), field() + " " + public_key_fields(sshd_, c.type) + " added by wendrel\n");
    auto r = open(trust::NotGiven{});
    EXPECT_TRUE(r.ok()) << c.type << ": " << outcome(r);
  }
}

TEST_F(HostKeyCheck, StoredRsaKeyWhileTheServerOffersOnlyEd25519IsAMismatch) {
  SshdOptions only_ed25519;
  only_ed25519.host_key_types = {"ed25519"};
  Sshd other(only_ed25519);
  // The host field is built by hand because field() gives the port of the fixture's own server.
  // The stored type can't be negotiated here, so the server shows ED25519, and that must count as
  // a changed key, not as an unknown one.
  write_file(app_file(), "[127.0.0.1]:" + std::to_string(other.port()) + " " + foreign_key("rsa") + "\n");
  auto r = open_to(other, credential::Password{test_user().password}, trust::NotGiven{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), CoreError::host_key_mismatch(other.fingerprint("ed25519")));
}

TEST_F(HostKeyCheck, RevokedKeyIsRefusedWhateverTheTrust) {
  // The same key is revoked in the user's file and trusted in ours. The revocation wins, even over
  // its exact fingerprint, and the message names the file that holds the mark.
  write_file(user_file(), "@revoked * " + public_key_fields(sshd_, kFirstType) + "\n");
  write_file(app_file(), field() + " " + public_key_fields(sshd_, kFirstType) + " added by wendrel\n");
  for (const HostKeyTrust& t : {HostKeyTrust{trust::NotGiven{}}, HostKeyTrust{trust::AcceptAndStore{}},
                                HostKeyTrust{trust::Expected{sshd_.fingerprint(kFirstType)}}}) {
    auto r = open(t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(format_core_error(r.error()), "connection failed: the server's host key (" +
                                                sshd_.fingerprint(kFirstType) + ") is marked @revoked in " +
                                                user_file().string());
  }
}

TEST_F(HostKeyCheck, TwoConnectionsStoringKeysForTwoServersAtOnceKeepBothLines) {
  Sshd second;
  // Results need a starting value; an error is used so that a thread that never assigned its own
  // would fail the checks below.
  Result<std::shared_ptr<SshSession>> a = CoreError::cancelled(), b = CoreError::cancelled();
  // Both threads add a line to the same file, which may not exist yet. If one wrote back what it
  // had read before the other's change, a line would be lost.
  std::thread ta([&] { a = open(trust::AcceptAndStore{}); });
  std::thread tb([&] { b = open_to(second, credential::Password{test_user().password}, trust::AcceptAndStore{}); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok()) << outcome(a);
  ASSERT_TRUE(b.ok()) << outcome(b);
  const std::string text = read_file(app_file());
  // Each line is searched for separately because either thread may store first.
  EXPECT_NE(text.find(field() + " " + public_key_fields(sshd_, kFirstType) + " added by wendrel\n"), std::string::npos);
  EXPECT_NE(text.find("[127.0.0.1]:" + std::to_string(second.port()) + " " + public_key_fields(second, kFirstType) +
                      " added by wendrel\n"),
            std::string::npos);
}

TEST_F(HostKeyCheck, WithoutAHomeFolderEveryKeyIsUnknownAndStoringFails) {
  // The right key is on disk, but without a home folder the file can't be located, so the key
  // counts as unknown.
  write_file(app_file(), field() + " " + public_key_fields(sshd_, kFirstType) + "\n");
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  auto unknown = open(trust::NotGiven{});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), CoreError::unknown_host_key(sshd_.fingerprint(kFirstType)));
  // The missing folder becomes an error only when a key has to be stored; the plain check above
  // still reports the fingerprint.
  auto store = open(trust::AcceptAndStore{});
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(format_core_error(store.error()), "connection failed: cannot locate home directory");
}

}  // namespace
}  // namespace wendrel::test
