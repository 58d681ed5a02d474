// The WinSCP.ini import against a real gnome-keyring and the sites file in
// the rig's HOME.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "imports/winscp_import.h"
#include "sites/sites_file.h"
#include "support/keyring.h"

namespace wendrel::app {
namespace {
namespace fs = std::filesystem;

// The current stored form of user+host+password (no filler).
std::string stored_form(const std::string& user, const std::string& host, const std::string& pw) {
  // The explicit length 2 keeps the NUL, which would otherwise end the literal. The combined
  // length goes into one byte, so user, host and password together may take at most 255 bytes.
  std::string plain = std::string("\xff\x00", 2) + static_cast<char>(user.size() + host.size() + pw.size()) +
                      std::string(1, '\0') + user + host + pw;
  std::string hex;
  for (unsigned char b : plain) {
    char buf[3];
    // ~b is widened to an int, so the mask cuts it back to one byte. The leading 0xFF becomes A3
    // and the 0x00 after it 5C.
    std::snprintf(buf, sizeof buf, "%02X", (~b ^ 0xA3u) & 0xFFu);
    hex += buf;
  }
  return hex;
}

class WinscpImport : public ::testing::Test {
 protected:
  // Each test starts without a sites file; the shared keyring is not emptied here, so its entries
  // may outlive a test.
  void SetUp() override {
    rig = test::KeyringRig::shared();
    ASSERT_NE(rig, nullptr);
    std::error_code ec;
    fs::remove(*sites_file_path(), ec);
  }
  // The pointer goes into the given vector and holds only while that vector lives unchanged; null
  // means no such name.
  const Site* find(const std::vector<Site>& sites, const std::string& name) {
    for (const auto& s : sites)
      if (s.name == name) return &s;
    return nullptr;
  }
  test::KeyringRig* rig = nullptr;
};

TEST_F(WinscpImport, NamesWorkspacesAndDefaultSettings) {
  // Sections e, h, i and j give neither a site nor a skipped line: a slash with four digits, the
  // default settings, a workspace and a section outside Sessions. Shop/003 and Shop/00a3 miss the
  // four-digit form and are imported.
  auto out = parse_winscp_ini(
      "[Sessions\\My%20Server]\nHostName=a\n[Sessions\\Work/Web%2Fbox]\nHostName=b\n[Sessions\\x%4]\nHostName=c\n"
      "[Sessions\\caf%C3%A9]\nHostName=d\n[Sessions\\Shop/0003]\nHostName=e\n[Sessions\\Shop/003]\nHostName=f\n"
      "[Sessions\\Shop/00a3]\nHostName=g\n[Sessions\\Default%20Settings]\nHostName=h\n[Sessions\\ws]\nIsWorkspace=1\n"
      "HostName=i\n[Sessions\\old]\nUserName=u\n[Configuration]\nHostName=j\n");
  ASSERT_TRUE(std::holds_alternative<ImportReport>(out)) << std::get<std::string>(out);
  const auto& r = std::get<ImportReport>(out);
  EXPECT_EQ(r.imported, 6u);
  EXPECT_EQ(r.skipped, std::vector<std::string>{"old — no host name"});
  auto sites = load_sites();
  std::vector<std::string> names;
  for (const auto& s : sites) names.push_back(s.name);
  // The order is neither that of the input nor plain byte order, both of which would put My Server
  // first. The incomplete %4 stays as written.
  EXPECT_EQ(names,
            (std::vector<std::string>{"caf\xc3\xa9", "My Server", "Shop/003", "Shop/00a3", "Work/Web/box", "x%4"}));
}

TEST_F(WinscpImport, ProtocolAndPortMatrix) {
  struct Case {
    const char* lines;
    const char* protocol;  // nullptr: skipped as WebDAV
    int port;
  };
  // FtpSecure decides over Ftps when both have values, so 0 with 1 gives plain ftp. Port texts
  // that are negative, too large, empty or led by a blank fall back to the default, while +2222
  // and 0 are taken.
  const Case cases[] = {
      {"", "sftp", 22},
      {"FSProtocol=6\n", nullptr, 0},
      {"FSProtocol=12\n", nullptr, 0},
      {"FSProtocol=5\nFtpSecure=3\n", "ftps", 21},
      {"FSProtocol=5\nFtps=1\n", "ftps", 21},
      {"FSProtocol=5\nFtpSecure=0\nFtps=1\n", "ftp", 21},
      {"FSProtocol=5\nFtpSecure=\n", "ftps", 21},
      {"FSProtocol=7\n", "s3", 443},
      {"PortNumber=+2222\n", "sftp", 2222},
      {"PortNumber=70000\n", "sftp", 22},
      {"PortNumber=-1\n", "sftp", 22},
      {"PortNumber=\n", "sftp", 22},
      {"PortNumber= 2222\n", "sftp", 22},
      {"FSProtocol=5\nPortNumber=0\n", "ftp", 0},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Every case uses the site name s, so a site left by the case before would spoil the count.
    fs::remove(*sites_file_path(), ec);
    auto out = parse_winscp_ini(std::string("[Sessions\\s]\nHostName=h\n") + c.lines);
    ASSERT_TRUE(std::holds_alternative<ImportReport>(out)) << c.lines;
    const auto& r = std::get<ImportReport>(out);
    auto sites = load_sites();
    // An unsupported session still yields a report, not the error text.
    if (!c.protocol) {
      EXPECT_EQ(r.skipped, std::vector<std::string>{"s — unsupported protocol (WebDAV)"}) << c.lines;
      EXPECT_TRUE(sites.empty());
      continue;
    }
    ASSERT_EQ(sites.size(), 1u) << c.lines;
    EXPECT_EQ(sites[0].protocol, c.protocol) << c.lines;
    EXPECT_EQ(sites[0].port, c.port) << c.lines;
    EXPECT_EQ(sites[0].bucket, "");
  }
}

TEST_F(WinscpImport, PasswordsLandInTheKeyringAndUnreadableOnesWarn) {
  // A site of the same name is stored first: the import must replace its protocol and keep its
  // colour, which the ini does not carry.
  std::vector<Site> saved(1);
  saved[0].name = "Srv";
  saved[0].protocol = "ftp";
  saved[0].host = "old";
  saved[0].color = "#ff0000";
  ASSERT_FALSE(save_sites(saved));
  std::string ini = "[Sessions\\Srv]\r\nHostName=h.example\r\nUserName=bob\r\nPassword= " +
                    stored_form("bob", "h.example", "s3cr\xc3\xa9t") +
                    " \r\nTunnel=1\r\nTunnelHostName=j\r\nTunnelPassword=x\r\n"
                    "[Sessions\\Bad]\r\nHostName=h2\r\nPassword=zz\r\n";
  auto out = parse_winscp_ini(ini);
  ASSERT_TRUE(std::holds_alternative<ImportReport>(out)) << std::get<std::string>(out);
  const auto& r = std::get<ImportReport>(out);
  EXPECT_EQ(r.imported, 2u);
  EXPECT_EQ(r.passwords, 1u);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Srv — jump-host password must be re-entered (not saved)",
                                                  "Bad — stored password could not be read"}));
  EXPECT_EQ(rig->lookup("net.ostrel.wendrel", "Srv"), "s3cr\xc3\xa9t");
  // zz is not hexadecimal, so Bad is imported without a password.
  EXPECT_EQ(rig->lookup("net.ostrel.wendrel", "Bad"), std::nullopt);
  auto sites = load_sites();
  const Site* srv = find(sites, "Srv");
  ASSERT_NE(srv, nullptr);
  EXPECT_TRUE(srv->save_password);
  EXPECT_TRUE(srv->use_jump);
  EXPECT_EQ(srv->color, "#ff0000");
  EXPECT_EQ(srv->protocol, "sftp");
  EXPECT_FALSE(find(sites, "Bad")->save_password);
}

TEST_F(WinscpImport, NothingImportableFailsAndWritesNothing) {
  // DEFAULT SETTINGS shows that the reserved name is matched in any letter case.
  for (const char* text :
       {"", "no sections\n", "[Sessions\\Shop/0003]\nHostName=a\n", "[Sessions\\DEFAULT SETTINGS]\nHostName=a\n"}) {
    auto out = parse_winscp_ini(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(out)) << text;
    EXPECT_EQ(std::get<std::string>(out), "No [Sessions\\…] entries found — is this a WinSCP.ini export?");
    EXPECT_FALSE(fs::exists(*sites_file_path()));
  }
}

}  // namespace
}  // namespace wendrel::app
