// The OpenSSH client-configuration import, with config files in a temporary HOME.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "imports/ssh_config_import.h"
#include "sites/sites_file.h"
#include "support/sshd.h"

namespace wendrel::app {
namespace {
namespace fs = std::filesystem;

// Each test writes its configuration below a temporary home, runs the import and reads the outcome
// back from the saved sites file, so what is checked is what was stored and not only the report.
class SshConfigImport : public ::testing::Test {
 protected:
  // A running agent, as on most desktops: a host without a key file then
  // logs in through it.
  void SetUp() override {
    fs::create_directories(home.path() / ".ssh/conf.d");
    agent = std::make_unique<test::SshAgent>();
  }
  // Replaces the file if it exists. Binary mode keeps the line ends as given, and the stream
  // closes before the import reads the file.
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(home.path() / ".ssh" / rel, std::ios::binary) << text;
  }
  // For tests that expect success. An error text fails the test and gives an empty report, so the
  // remaining checks still run instead of std::get throwing.
  ImportReport run_ok() {
    auto out = import_ssh_config();
    EXPECT_TRUE(std::holds_alternative<ImportReport>(out)) << std::get<std::string>(out);
    return std::holds_alternative<ImportReport>(out) ? std::get<ImportReport>(out) : ImportReport{};
  }
  // Loads the saved sites afresh on each call and returns the first of that name. A missing one is
  // recorded as a failure, and the test goes on with a default Site.
  Site site(const std::string& name) {
    for (const auto& s : load_sites())
      if (s.name == name) return s;
    ADD_FAILURE() << "no site " << name;
    return {};
  }
  std::vector<std::string> names() {
    std::vector<std::string> n;
    for (const auto& s : load_sites()) n.push_back(s.name);
    return n;
  }
  test::TempHome home;
  // Declared after home and so destroyed before it, while the temporary folder still exists.
  std::unique_ptr<test::SshAgent> agent;
};

TEST_F(SshConfigImport, HostPatternsNamesAndTokens) {
  // A local name that no expectation holds: it would show up in username or key_path if it were
  // taken in place of the configured user.
  setenv("USER", "me", 1);
  // The first value found for an option wins, and patterns are matched against the name as
  // written, not the resolved host. So "web" becomes web.corp through %h, yet the *.corp block
  // doesn't apply to it; its port is 70000, out of range, and falls back to 22. "db" takes 2222
  // from its own block before 70000 is reached, and %% gives a single percent sign.
  write("config",
        "User first\n"
        "Host web web.corp\n  HostName=%h.corp\n  IdentityFile ~/.ssh/id_%r\n  User alice\n"
        "Host *.corp !gw db\n  Port +2222\n  HostName 10.0.0.%%5\n"
        "Host * !jump\n  Port 70000\n"
        "Host web\n  HostName other\n"
        "Host db\n  IdentityFile none\n"
        "Host !db *\n  User other\n");
  auto r = run_ok();
  EXPECT_EQ(r.imported, 2u);
  // Wildcards and negated names such as gw and jump make no site, nor does the second name
  // web.corp.
  EXPECT_EQ(names(), (std::vector<std::string>{"db", "web"}));
  auto web = site("web");
  EXPECT_EQ(web.host, "web.corp");
  EXPECT_EQ(web.username, "first");  // the line before the first Host wins
  EXPECT_EQ(web.key_path, (home.path() / ".ssh/id_first").string());
  EXPECT_EQ(web.auth_mode, "key");
  EXPECT_EQ(web.port, 22);
  auto db = site("db");
  EXPECT_EQ(db.host, "10.0.0.%5");
  EXPECT_EQ(db.port, 2222);
  EXPECT_EQ(db.username, "first");
  EXPECT_EQ(db.auth_mode, "agent");
  // The key file was never created. That only warns: the path and the key login are kept.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"web — key file " + web.key_path + " not found"});
}

// The same configuration is imported with and without an agent. "keyed" has its own key file in
// both cases, but its jump host bastion has none, so only the jump login changes.
TEST_F(SshConfigImport, WithoutAnAgentAHostWithoutAKeyFileComesInAsPasswordLoginAndTheReportSaysSo) {
  write("config",
        "Host bastion\n  User ops\n"
        "Host plain\n  HostName 192.0.2.9\n"
        "Host keyed\n  IdentityFile ~/.ssh/id_keyed\n  ProxyJump bastion\n");
  std::ofstream(home.path() / ".ssh/id_keyed") << "k";
  struct Case {
    const char* what;
    bool agent;
    std::string plain, keyed, keyed_jump;
    std::vector<std::string> warnings;
  };
  const std::string none = " and no SSH agent running: imported with password login (asked when connecting)";
  const Case cases[] = {
      {"agent running", true, "agent", "key", "agent", {}},
      {"no agent",
       false,
       "password",
       "key",
       "password",
       {"bastion — no key file for the server" + none, "keyed — no key file for its jump host" + none,
        "plain — no key file for the server" + none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The old agent ends and the variable is cleared in both cases, so that an agent inherited
    // from the environment can't answer for the missing one.
    agent.reset();
    ::unsetenv("SSH_AUTH_SOCK");
    if (c.agent) agent = std::make_unique<test::SshAgent>();
    // The second run imports into the same home. As site() returns the first match, the sites of
    // the first run must have been updated and not added again.
    auto r = run_ok();
    EXPECT_EQ(site("plain").auth_mode, c.plain);
    EXPECT_EQ(site("keyed").auth_mode, c.keyed);
    EXPECT_EQ(site("keyed").jump_auth_mode, c.keyed_jump);
    auto w = r.warnings;
    // Sorted, so that the order of the warnings isn't part of what is checked.
    std::sort(w.begin(), w.end());
    EXPECT_EQ(w, c.warnings);
  }
}

TEST_F(SshConfigImport, IdentityFileTakesTheUserToken) {
  write("config", "Host web\n  User alice\n  IdentityFile ~/.ssh/id_%r\n");
  // With the file present no warning is due, so an empty list also shows that %r became alice.
  std::ofstream(home.path() / ".ssh/id_alice") << "k";
  auto r = run_ok();
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(site("web").key_path, (home.path() / ".ssh/id_alice").string());
}

TEST_F(SshConfigImport, ProxyJumpForms) {
  // A jump host is resolved through its own Host block, and what ProxyJump states itself goes
  // first: "a" takes port 2200 over 2022 but keeps the user ops, while "b" takes root and keeps
  // 2022. In "c" x2 is no port number, so the whole text is the host name, matches no block and
  // gets port 22.
  write("config",
        "Host bastion\n  HostName 192.0.2.7\n  User ops\n  Port 2022\n"
        "Host a\n  ProxyJump bastion:2200\n"
        "Host b\n  ProxyJump root@bastion\n"
        "Host c\n  ProxyJump bastion:x2\n"
        "Host d\n  ProxyJump x,y\n  ProxyCommand nc %h %p; touch /tmp/wendrel-never\n"
        "Host e\n  ProxyJump NONE\n");
  auto r = run_ok();
  auto a = site("a");
  EXPECT_TRUE(a.use_jump);
  EXPECT_EQ(a.jump_host, "192.0.2.7");
  EXPECT_EQ(a.jump_port, 2200);
  EXPECT_EQ(a.jump_user, "ops");
  EXPECT_EQ(a.jump_auth_mode, "agent");
  auto b = site("b");
  EXPECT_EQ(b.jump_user, "root");
  EXPECT_EQ(b.jump_port, 2022);
  auto c = site("c");
  EXPECT_EQ(c.jump_host, "bastion:x2");
  EXPECT_EQ(c.jump_port, 22);
  EXPECT_FALSE(site("e").use_jump);
  EXPECT_EQ(r.skipped, std::vector<std::string>{"d — ProxyJump through several hosts isn't supported"});
  // "d" is skipped for its two jump hosts and still warned about for its ProxyCommand.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"d — ProxyCommand isn't supported; imported without it"});
  // The command's second half would have created this file, had a shell run it.
  EXPECT_FALSE(fs::exists("/tmp/wendrel-never"));
  EXPECT_EQ(r.imported, 5u);  // bastion, a, b, c, e
}

TEST_F(SshConfigImport, IncludesInPathOrderAndSelfIncludeStopsAtDepthEight) {
  write("conf.d/20-b", "Host two\n");
  write("conf.d/10-a", "Host one\n");
  write("conf.d/skip.txt~", "Host never\n");
  // The pattern needs a dash, which leaves skip.txt~ out. The last line includes the file in
  // itself, so only the depth limit ends the reading.
  write("config", "Include conf.d/*-*\nHost three\nInclude config\n");
  auto r = run_ok();
  EXPECT_EQ(r.imported, 3u);
  // Both Include lines of the copy read at depth 8 are reported, once each.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Include conf.d/*-* — nested too deeply, skipped",
                                                  "Include config — nested too deeply, skipped"}));
  // Read at depths 0 to 8: nine reads of the file, each name imported once.
  EXPECT_EQ(names(), (std::vector<std::string>{"one", "three", "two"}));
}

TEST_F(SshConfigImport, MatchOnlyFileAndMissingFileFail) {
  // Nothing has been written yet, so the file is missing here.
  auto missing = import_ssh_config();
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing),
            "Cannot read " + (home.path() / ".ssh/config").string() + ": No such file or directory");
  // Match lines give no name to import, not even "Match all", so the file counts as holding no
  // hosts.
  write("config", "Match host x\n  User y\nMatch all\n");
  auto out = import_ssh_config();
  ASSERT_TRUE(std::holds_alternative<std::string>(out));
  EXPECT_EQ(std::get<std::string>(out), "No Host entries found in " + (home.path() / ".ssh/config").string());
  // A failed import must not create the sites file.
  EXPECT_FALSE(fs::exists(*sites_file_path()));
}

// A folder where the file should be can't be read, and the answer says why
// instead of reporting that the file holds no hosts.
TEST_F(SshConfigImport, AFolderNamedConfigIsReportedUnreadable) {
  // On Linux a folder can be opened for reading and only the read fails, so a successful open
  // alone doesn't show that the file is readable.
  fs::create_directories(home.path() / ".ssh/config");
  auto out = import_ssh_config();
  ASSERT_TRUE(std::holds_alternative<std::string>(out));
  EXPECT_EQ(std::get<std::string>(out), "Cannot read " + (home.path() / ".ssh/config").string() + ": Is a directory");
  EXPECT_FALSE(fs::exists(*sites_file_path()));
}

// A device or a pipe named by Include is never read: /dev/zero would fill the
// memory and a FIFO without a writer would block the import for good.
TEST_F(SshConfigImport, IncludeReadsOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo((home.path() / ".ssh/pipe").c_str(), 0600), 0);
  write("real", "Host two\n");
  // The readable file comes last, so importing "two" proves that the names refused before it don't
  // end the Include line.
  write("config", "Host one\nInclude /dev/zero pipe real\n");
  auto r = run_ok();
  EXPECT_EQ(r.imported, 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace wendrel::app
