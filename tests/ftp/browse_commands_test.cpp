// Browsing an FTP server through the application's dispatcher: the "ftp" and
// "ftps" connection forms against a real vsftpd, then the remote listing and
// file commands on the session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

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

// Drives connect_session and the commands that follow it through the dispatcher, and compares the
// JSON answers. The first fixture runs each case once per connection form against a real server;
// the second scripts the LIST replies so that broken lines appear in known numbers. In both, the
// session_id of the connect answer has to be passed as sessionId to every later call. The start
// folder's entries and unreadable count arrive with the connect answer itself, and later listings
// must agree with them.
class FtpBrowse : public ::testing::TestWithParam<std::string>, protected test_harness::DispatchHarness {
 protected:
  // The members are built before this body runs, so the server has started before the certificate
  // path is read. The variable must be in place before a case connects with the ftps form.
  FtpBrowse() {
    // FTPS checks the server against the system trust store; here that store
    // is the tests' private authority.
    ::setenv("SSL_CERT_FILE", test::test_ca().ca_cert.c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable is taken away again before other
  // fixtures run.
  ~FtpBrowse() override { ::unsetenv("SSL_CERT_FILE"); }

  Answer call(const std::string& name, json args) {
    return DispatchHarness::call(name, std::move(args), std::chrono::seconds(8));
  }
  json form(const std::string& path) const { return test_harness::ftp_password_form(GetParam(), server.port(), path); }

  test::FtpServer server{test::FtpServerKind::Vsftpd};
  // Started after the server (whose first start makes the test CA).
  test::Watchdog watchdog;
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
  // The five bytes of "hello".
  EXPECT_EQ(r.value["entries"][0]["size"], 5);
  const json session = {{"sessionId", r.value["session_id"]}};

  // Merges the arguments into a copy, so session keeps only the id and can serve the next call.
  auto with = [&](json extra) {
    json a = session;
    a.update(extra);
    return a;
  };
  EXPECT_TRUE(call("remote_mkdir", with({{"path", remote.str() + "/d"}})).ok);
  auto listed = call("list_remote", with({{"path", remote.str()}}));
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  // The file from the start and the folder just made, so the listing reflects the change and is
  // not the one from connecting.
  EXPECT_EQ(listed.value.size(), 2u);
  // The folder view's form of the same listing: every line read, none counted.
  auto view = call("list_remote_view", with({{"path", remote.str()}}));
  ASSERT_TRUE(view.ok) << view.value.dump();
  // Compares the whole object, so an extra key or a different order of entries would fail as well.
  EXPECT_EQ(view.value, (json{{"entries", listed.value}, {"unreadable", 0}}));
  EXPECT_EQ(r.value["unreadable"], 0);
  auto again = call("remote_mkdir", with({{"path", remote.str() + "/d"}}));
  EXPECT_FALSE(again.ok);
  // The reply code appears twice because the message holds it in brackets and then quotes the
  // server's full reply line. The wording after it is the server's own.
  EXPECT_EQ(again.value, "protocol error: Invalid response: [550] 550 Create directory operation failed.");
  auto exec = call("remote_exec", with({{"cmd", "ls"}}));
  EXPECT_FALSE(exec.ok);
  EXPECT_EQ(exec.value, "not implemented: exec is not supported on this protocol");
}

TEST_P(FtpBrowse, ChecksumsDownloadAndArchivesSayTheServerCannotRunCommands) {
  test::write_file(remote.path() / "abc", "abc");
  // A file without content still has a checksum, so an empty download must not count as a failure.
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
    // The method tells the caller that the bytes were fetched and hashed on this side, which is
    // the way left when the server runs no commands.
    EXPECT_EQ(sum.value, (json{{"hash", c.hash}, {"method", "download"}}));
  }
  // No a.zip exists in the folder, yet the answer speaks of commands and not of a missing file.
  // The text in brackets is the same error that remote_exec gives.
  auto x = call("remote_extract", {{"sessionId", id}, {"dir", remote.str()}, {"name", "a.zip"}});
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.value,
            "This server doesn't allow running commands, so it can't compress or extract (not implemented: exec is not "
            "supported on this protocol)");
}

// The value reaches form() through GetParam(), so both cases run over plain and encrypted
// connections, four runs in all.
INSTANTIATE_TEST_SUITE_P(Forms, FtpBrowse, ::testing::Values("ftp", "ftps"));

// A server whose listings hold lines that name no entry: the folder view is
// told how many, for the start folder and for every folder listed after.
class FtpUnreadableLines : public ::testing::Test, protected test_harness::DispatchHarness {
 protected:
  Answer call(const std::string& name, json args) {
    return DispatchHarness::call(name, std::move(args), std::chrono::seconds(8));
  }

  test::Watchdog watchdog;
  test::FakeFtpServer server;
};

TEST_F(FtpUnreadableLines, TheFolderViewGetsTheCountOfEachListing) {
  const std::string good = "-rw-r--r-- 1 u g 3 Jan 1 2020 a.txt\r\ndrwxr-xr-x 2 u g 4096 Jan 1 2020 sub\r\n";
  const std::string odd = "this line names nothing\r\n-rw-r--r-- broken\r\n??\r\n";
  // The handler answers every LIST, the one made while connecting included, and picks the text by
  // the end of the path. The order is that of FTP: 150, the data connection, then 226 once the
  // data is sent.
  server.on("LIST", [&](test::FakeFtpSession& s, const std::string& arg) {
    const bool sub = arg.ends_with("/pub/sub");
    s.send("150 here\r\n");
    if (!s.accept_data()) return;
    s.data_send_and_close(sub ? "-rw-r--r-- 1 u g 1 Jan 1 2020 b.txt\r\nnot an entry\r\n" : good + odd);
    s.send("226 done\r\n");
  });
  auto r = call("connect_session", {{"form", test_harness::ftp_password_form("ftp", server.port(), "/pub")}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  EXPECT_EQ(r.value["entries"].size(), 2u);
  // The three lines of odd; the two lines of good became the entries.
  EXPECT_EQ(r.value["unreadable"], 3);
  const auto id = r.value["session_id"];

  struct Case {
    const char* path;
    std::vector<std::string> names;
    // /pub is listed again after /pub/sub and must give 3 and not 4, since a count belongs to one
    // listing and does not add up over the session.
    int unreadable;
  } cases[] = {{"/pub/sub", {"b.txt"}, 1}, {"/pub", {"a.txt", "sub"}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto view = call("list_remote_view", {{"sessionId", id}, {"path", c.path}});
    ASSERT_TRUE(view.ok) << view.value.dump();
    std::vector<std::string> names;
    for (const auto& e : view.value["entries"]) names.push_back(e["name"]);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(view.value["unreadable"], c.unreadable);
    // The plain listing other callers use stays the array of entries.
    auto plain = call("list_remote", {{"sessionId", id}, {"path", c.path}});
    ASSERT_TRUE(plain.ok) << plain.value.dump();
    EXPECT_EQ(plain.value, view.value["entries"]);
  }
}

}  // namespace
}  // namespace wendrel::app
