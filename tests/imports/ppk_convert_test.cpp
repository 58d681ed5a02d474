// PuTTY keys made by the real puttygen, converted on import and used to log
// into the real sshd.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "imports/ppk_convert.h"
#include "imports/winscp_import.h"
#include "sites/sites_file.h"
#include "support/sshd.h"

namespace wendrel::app {
namespace {
namespace fs = std::filesystem;

// Gives each test a temporary home and puts PATH back afterwards, since the tests decide through
// PATH which puttygen the import finds. The keys are made by the real tool first, and only then is
// PATH changed.
class PpkImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, because a later setenv may invalidate the pointer getenv gave. An
    // unset PATH is kept as empty.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    (void)test::test_user();  // created while PATH still holds the system tools
    // Two folders let two different keys carry the same file name, id.ppk. The bin folder stays
    // empty unless a test puts a wrapper there.
    fs::create_directories(home.path() / "a");
    fs::create_directories(home.path() / "b");
    fs::create_directories(home.path() / "bin");
  }
  // PATH belongs to the whole process, and gtest calls this after a failed ASSERT too, so the next
  // test still finds its tools.
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  // A new ed25519 key as .ppk, its OpenSSH public half as <pub>.
  fs::path make_ppk(const fs::path& ppk, const std::string& passphrase, const fs::path& pub) {
    fs::path pass = home.path() / "pass";
    // The unnamed stream closes at the end of the statement, so the passphrase is on disk before
    // puttygen reads it. An empty passphrase makes an unencrypted key.
    std::ofstream(pass) << passphrase;
    // EXPECT and not ASSERT: a fatal assertion returns nothing, which a function with a return
    // value can't do.
    EXPECT_EQ(
        test::run_command({"puttygen", "-q", "-t", "ed25519", "--new-passphrase", pass.string(), "-o", ppk.string()}),
        0);
    if (!pub.empty()) {
      EXPECT_EQ(test::run_command({"puttygen", ppk.string(), "-O", "public-openssh", "-o", pub.string()}), 0);
    }
    return ppk;
  }
  std::string session(const std::string& name, const fs::path& ppk) {
    return "[Sessions\\" + name + "]\nHostName=127.0.0.1\nUserName=" + test::test_user().name +
           "\nPublicKeyFile=" + ppk.string() + "\n";
  }
  std::vector<Site> sites() { return load_sites(); }
  test::TempHome home;
  std::string old_path;
};

TEST_F(PpkImport, ConvertedKeyLogsIntoSshdAndOneKeyRunsPuttygenOnce) {
  fs::path ppk = make_ppk(home.path() / "a/id.ppk", "", home.path() / "authorized.pub");
  fs::path other = make_ppk(home.path() / "b/id.ppk", "", {});
  // A counting wrapper earlier in PATH.
  fs::path count = home.path() / "count";
  fs::path wrapper = home.path() / "bin/puttygen";
  // The wrapper adds one line per run, then starts the real tool by its absolute path, so it can't
  // find itself through PATH.
  std::ofstream(wrapper) << "#!/bin/sh\necho run >> '" << count.string() << "'\nexec /usr/bin/puttygen \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  setenv("PATH", ((home.path() / "bin").string() + ":" + old_path).c_str(), 1);

  // Three sessions over two files: "one" and "two" share a/id.ppk, "three" has b/id.ppk, hence two
  // runs.
  auto out = parse_winscp_ini(session("one", ppk) + session("two", ppk) + session("three", other));
  ASSERT_TRUE(std::holds_alternative<ImportReport>(out)) << std::get<std::string>(out);
  EXPECT_TRUE(std::get<ImportReport>(out).warnings.empty());
  std::ifstream cf(count);
  int n = 0;
  for (std::string line; std::getline(cf, line);) ++n;
  EXPECT_EQ(n, 2);  // one run per distinct key file

  auto list = sites();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].key_path, list[2].key_path);  // "one", "three", "two"
  EXPECT_NE(list[0].key_path, list[1].key_path);  // two id.ppk never share a converted key
  EXPECT_EQ(list[0].auth_mode, "key");
  fs::path keys = home.path() / ".config/wendrel/keys";
  struct stat st {};
  ASSERT_EQ(::stat(keys.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode. OpenSSH refuses a private key that group or
  // others can read.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(list[0].key_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  test::Sshd sshd;
  fs::copy_file(home.path() / "authorized.pub", home.path() / "login.pub");
  // The file login stays empty, because the private half under test is the converted key handed to
  // ssh below.
  std::ofstream(home.path() / "login") << "";
  sshd.authorize_keys({home.path() / "login"});
  std::string output;
  // BatchMode makes ssh fail where it would prompt, and IdentitiesOnly keeps an agent's other keys
  // from letting the login succeed.
  int rc = test::run_command({"ssh", "-F", "/dev/null", "-i", list[0].key_path, "-p", std::to_string(sshd.port()), "-o",
                              "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                              "-o", "IdentitiesOnly=yes", test::test_user().name + "@127.0.0.1", "echo", "logged-in"},
                             &output);
  EXPECT_EQ(rc, 0) << output << sshd.log();
  EXPECT_NE(output.find("logged-in"), std::string::npos);
}

TEST_F(PpkImport, MissingPuttygenWarnsAndFallsBackToPassword) {
  fs::path ppk = make_ppk(home.path() / "a/id.ppk", "", {});
  // Only the empty bin folder is left in PATH, so the key has to be made before this line.
  setenv("PATH", (home.path() / "bin").string().c_str(), 1);
  auto out = parse_winscp_ini(session("one", ppk) + session("two", ppk));
  ASSERT_TRUE(std::holds_alternative<ImportReport>(out));
  const auto& w = std::get<ImportReport>(out).warnings;
  // Warnings are counted per session, not per key: both sessions share one file and each gets its
  // own.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].rfind("one — could not convert " + ppk.string() + ": no command-line PuTTYgen found", 0), 0u) << w[0];
  for (const auto& s : sites()) {
    EXPECT_EQ(s.auth_mode, "password");
    EXPECT_EQ(s.key_path, "");
  }
}

TEST_F(PpkImport, PassphraseKeyEndsWithinTheTimeoutWithAWarning) {
  fs::path ppk = make_ppk(home.path() / "a/-locked.ppk", "secret", {});
  // Named relative to the working folder and beginning with "-": never an option.
  fs::path cwd = fs::current_path();
  fs::current_path(home.path() / "a");
  auto start = std::chrono::steady_clock::now();
  auto r = convert_ppk_key("-locked.ppk", std::chrono::seconds(5));
  // Restored before the first assertion, so a failed one can't leave later tests in a folder that
  // is about to be removed.
  fs::current_path(cwd);
  // Three seconds of slack over the five-second timeout, for starting and ending the process.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_FALSE(std::get<std::string>(r).empty());
  EXPECT_EQ(std::get<std::string>(r).find("unknown option"), std::string::npos) << std::get<std::string>(r);
  // A failed conversion must leave no file behind. The iterator throws when the folder is absent,
  // so the folder itself has to exist.
  for (const auto& e : fs::directory_iterator(home.path() / ".config/wendrel/keys")) ADD_FAILURE() << e.path();
}

}  // namespace
}  // namespace wendrel::app
