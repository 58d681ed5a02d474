// Browsing an FTP server through the application's dispatcher: the "ftp" and
// "ftps" connection forms against a real vsftpd, then the remote listing and
// file commands on the session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "app/dispatch_harness.h"
#include "app/peer_forms.h"
#include "support/ftp_fake.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

using nlohmann::json;

using test_harness::Answer;

class FtpBrowse : public ::testing::TestWithParam<std::string>, protected test_harness::DispatchHarness {
 protected:
  FtpBrowse() {
    // FTPS checks the server against the system trust store; here that store
    // is the tests' private authority.
    ::setenv("SSL_CERT_FILE", test::test_ca().ca_cert.c_str(), 1);
  }
  ~FtpBrowse() override { ::unsetenv("SSL_CERT_FILE"); }

  Answer call(const std::string& name, json args) {
    return DispatchHarness::call(name, std::move(args), std::chrono::seconds(8));
  }
  json form(const std::string& path) const { return test_harness::ftp_password_form(GetParam(), server.port(), path); }

  test::FtpServer server{test::FtpServerKind::Vsftpd};
  // Started after the server (whose first start makes the test CA).
  test::Watchdog watchdog{10};
  test::UserDir remote;
};

TEST_P(FtpBrowse, ConnectListsTheStartFolderAndTheSessionBrowses) {
  test::write_file(remote.path() / "a.txt", "hello");
  ::chown((remote.path() / "a.txt").c_str(), test::test_user().uid, test::test_user().gid);
  auto r = call("connect_session", {{"form", form(remote.str())}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  EXPECT_EQ(r.value["path"], remote.str());
  ASSERT_EQ(r.value["entries"].size(), 1u);
  EXPECT_EQ(r.value["entries"][0]["name"], "a.txt");
  EXPECT_EQ(r.value["entries"][0]["size"], 5);
  const json session = {{"sessionId", r.value["session_id"]}};

  auto with = [&](json extra) {
    json a = session;
    a.update(extra);
    return a;
  };
  EXPECT_TRUE(call("remote_mkdir", with({{"path", remote.str() + "/d"}})).ok);
  auto listed = call("list_remote", with({{"path", remote.str()}}));
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_EQ(listed.value.size(), 2u);
  auto again = call("remote_mkdir", with({{"path", remote.str() + "/d"}}));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "protocol error: Invalid response: [550] 550 Create directory operation failed.");
  auto exec = call("remote_exec", with({{"cmd", "ls"}}));
  EXPECT_FALSE(exec.ok);
  EXPECT_EQ(exec.value, "not implemented: exec is not supported on this protocol");
}

TEST_P(FtpBrowse, ChecksumsDownloadAndArchivesSayTheServerCannotRunCommands) {
  test::write_file(remote.path() / "abc", "abc");
  test::write_file(remote.path() / "empty", "");
  auto r = call("connect_session", {{"form", form(remote.str())}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  const auto id = r.value["session_id"];
  struct Case {
    const char* name;
    const char* hash;
  } cases[] = {{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
               {"empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}};
  for (const auto& c : cases) {
    auto sum = call("remote_checksum", {{"sessionId", id}, {"path", remote.str() + "/" + c.name}});
    ASSERT_TRUE(sum.ok) << sum.value.dump();
    EXPECT_EQ(sum.value, (json{{"hash", c.hash}, {"method", "download"}}));
  }
  auto x = call("remote_extract", {{"sessionId", id}, {"dir", remote.str()}, {"name", "a.zip"}});
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.value,
            "This server doesn't allow running commands, so it can't compress or extract (not implemented: exec is not "
            "supported on this protocol)");
}

INSTANTIATE_TEST_SUITE_P(Forms, FtpBrowse, ::testing::Values("ftp", "ftps"));

}  // namespace
}  // namespace wendrel::app
