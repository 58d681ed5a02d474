// The FTP client against a scripted server: byte-exact replies no real
// server gives, and the exact command lines and their order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connect/connect.h"
#include "connect/reconnecting_transport.h"
#include "ftp/connect_ftp.h"
#include "ftp/ftp_listing.h"
#include "ops/file_transfer.h"
#include "support/ftp_fake.h"
#include "support/temp_dir.h"
#include "transport/local_file.h"

namespace wendrel {
namespace {

using test::FakeFtpServer;
using test::FakeFtpSession;
using Lines = std::vector<std::string>;

std::unique_ptr<Transport> login(FakeFtpServer& server) {
  auto t = connect_ftp(server.config());
  EXPECT_TRUE(t.ok()) << format_core_error(t.error());
  return t.ok() ? std::move(t).value() : nullptr;
}

bool go_on(std::uint64_t, std::uint64_t) { return true; }

// The STOR line's argument: the temporary name an atomic upload chose.
std::string stored_name(const Lines& cmds) {
  for (const auto& c : cmds)
    if (c.rfind("STOR ", 0) == 0) return c.substr(5);
  return {};
}

TEST(FtpLogin, SendsUserPassThenImageTypeAndAsksForFeatures) {
  FakeFtpServer server;
  auto t = login(server);
  ASSERT_TRUE(t);
  EXPECT_EQ(server.commands(), (Lines{"USER user", "PASS secret", "TYPE I", "FEAT"}));
}

TEST(FtpLogin, NoCredentialOrAnEmptyUserLogsInAnonymously) {
  struct Case {
    const char* what;
    std::string user;
    Credential credential;
    const char* pass_line;
  };
  const Case cases[] = {
      {"no credential", "ignored", credential::None{}, "PASS anonymous@"},
      {"empty user and password, as the form gives them", "", credential::Password{""}, "PASS anonymous@"},
      {"empty user with a password", "", credential::Password{"me@example.org"}, "PASS me@example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    auto config = server.config();
    config.user = c.user;
    config.credential = c.credential;
    ASSERT_TRUE(connect_ftp(config).ok());
    EXPECT_EQ(server.commands(), (Lines{"USER anonymous", c.pass_line, "TYPE I", "FEAT"}));
  }
}

TEST(FtpLogin, FailuresHaveTheirKindAndText) {
  struct Case {
    const char* what;
    std::string greeting;
    std::function<void(FakeFtpServer&)> script;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"refused password", "220 hi\r\n", [](FakeFtpServer& s) { s.reply("PASS", "530 Login incorrect.\r\n"); },
       ErrorKind::Auth, "Invalid response: [530] 530 Login incorrect."},
      {"server closes during login", "220 hi\r\n",
       [](FakeFtpServer& s) { s.on("PASS", [](FakeFtpSession& x, const std::string&) { x.close(); }); },
       ErrorKind::Connection, "Response contains an invalid syntax"},
      {"greeting is not 220", "421 too many users\r\n", [](FakeFtpServer&) {}, ErrorKind::Connection,
       "Invalid response: [421] 421 too many users"},
      {"image type refused", "220 hi\r\n", [](FakeFtpServer& s) { s.reply("TYPE", "504 no binary here\r\n"); },
       ErrorKind::Protocol, "Invalid response: [504] 504 no binary here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server(c.greeting);
    c.script(server);
    auto t = connect_ftp(server.config());
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind(), c.kind);
    EXPECT_EQ(t.error().payload(), c.text);
  }
}

TEST(FtpLogin, KeyCredentialsAreRefusedBeforeAnyTraffic) {
  FakeFtpServer server;
  auto config = server.config();
  config.credential = credential::Agent{};
  auto t = connect_ftp(config);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind(), ErrorKind::Auth);
  EXPECT_EQ(t.error().payload(), "FTP supports password auth only");
  EXPECT_TRUE(server.commands().empty());
}

TEST(FtpReplies, UnusualReplyShapes) {
  struct Case {
    const char* what;
    std::string reply;  // to DELE /x
    bool ok;
    std::string text;
    bool in_step;  // the connection carries the next command
  };
  const Case cases[] = {
      {"multi-line refusal keeps every line", "550-first\r\nno code here\r\n550 last\r\n", false,
       "Invalid response: [550] 550-first\r\nno code here\r\n550 last", true},
      {"bare code does not end the reply", "250\r\n250-more\r\n250 done\r\n", true, "", true},
      {"unknown code shows as 0", "522 something new\r\n", false, "Invalid response: [0] 522 something new", true},
      {"leading plus is read as a number", "+50 odd\r\n", false, "Invalid response: [0] +50 odd", true},
      // Where an unreadable reply ends is not known: nothing more is read.
      {"first line too short", "ab\r\n", false, "Response contains an invalid syntax", false},
      {"code that is no number", "2x0 hmm\r\n", false, "Response contains an invalid syntax", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    server.reply("DELE", c.reply);
    auto t = login(server);
    ASSERT_TRUE(t);
    auto r = t->remove_file("/x");
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Protocol);
      EXPECT_EQ(r.error().payload(), c.text);
    }
    EXPECT_EQ(t->keepalive().ok(), c.in_step);
  }
}

TEST(FtpReplies, ConnectionEndingMidReplyFailsAtOnce) {
  FakeFtpServer server;
  server.on("DELE", [](FakeFtpSession& s, const std::string&) {
    s.send("550-first line\r\n");
    s.close();
  });
  auto t = login(server);
  ASSERT_TRUE(t);
  auto r = t->remove_file("/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload(), "Response contains an invalid syntax");
  auto ping = t->keepalive();
  ASSERT_FALSE(ping.ok());
  EXPECT_EQ(ping.error().kind(), ErrorKind::Protocol);
}

TEST(FtpReplies, EndlessReplyIsCutOffAsUnreadable) {
  test::Watchdog watchdog;
  FakeFtpServer server;
  // 3 MiB of one line, and the connection stays open.
  server.on("DELE", [](FakeFtpSession& s, const std::string&) { s.send("550-" + std::string(3 << 20, 'x')); });
  auto t = login(server);
  ASSERT_TRUE(t);
  auto r = t->remove_file("/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload(), "Response contains an invalid syntax");
}

TEST(FtpOperations, CommandLinesAndRequiredReplies) {
  FakeFtpServer server;
  server.reply("MKD", "257 \"/d\" created\r\n");
  server.reply("RMD", "250 removed\r\n");
  server.reply("SITE", "200 mode changed\r\n");
  server.reply("RNFR", "550 no such file\r\n");
  auto t = login(server);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->mkdir("/d").ok());
  EXPECT_TRUE(t->remove_dir("/d").ok());
  EXPECT_TRUE(t->chmod("/pub/a.txt", 0100644).ok());
  EXPECT_TRUE(t->chmod("/s", 04755).ok());
  EXPECT_TRUE(t->chmod("/z", 0).ok());
  auto mv = t->rename("/a", "/b");
  ASSERT_FALSE(mv.ok());
  EXPECT_EQ(mv.error().payload(), "Invalid response: [550] 550 no such file");
  EXPECT_TRUE(t->keepalive().ok());
  EXPECT_EQ(server.commands_after_login(), (Lines{"MKD /d", "RMD /d", "SITE CHMOD 644 /pub/a.txt", "SITE CHMOD 4755 /s",
                                                  "SITE CHMOD 0 /z", "RNFR /a", "NOOP"}));

  auto ex = t->exec("ls");
  ASSERT_FALSE(ex.ok());
  EXPECT_EQ(ex.error(), CoreError::not_implemented("exec is not supported on this protocol"));
  auto cp = t->copy("/a", "/b");
  ASSERT_FALSE(cp.ok());
  EXPECT_EQ(cp.error(), CoreError::not_implemented("copy is not supported on this protocol"));
  EXPECT_EQ(server.commands_after_login().size(), 7u);
}

TEST(FtpOperations, MkdirAnsweredWithTheWrongCodeFails) {
  FakeFtpServer server;
  server.reply("MKD", "250 ok I guess\r\n");
  auto t = login(server);
  ASSERT_TRUE(t);
  auto r = t->mkdir("/d");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload(), "Invalid response: [250] 250 ok I guess");
}

TEST(FtpOperations, NamesThatWouldSplitTheCommandLineAreRefusedUnsent) {
  test::Watchdog watchdog;
  FakeFtpServer server;
  auto t = login(server);
  ASSERT_TRUE(t);
  test::TempDir local;
  test::write_file(local / "f", "x");
  const std::string bad[] = {std::string("/a\r\nDELE /etc"), "/a\nb", std::string("/a\0b", 4)};
  for (const auto& path : bad) {
    EXPECT_FALSE(t->mkdir(path).ok());
    EXPECT_FALSE(t->rename("/ok", path).ok());
    EXPECT_FALSE(t->list(path).ok());
    EXPECT_FALSE(t->upload((local / "f").string(), path, go_on).ok());
    auto r = t->download(path, (local / "g").string(), go_on);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Protocol);
  }
  for (const auto& c : server.commands_after_login()) {
    EXPECT_EQ(c.find("/a"), std::string::npos) << c;
    EXPECT_NE(c.rfind("PASV", 0), 0u) << "no data connection for a refused name";
  }
}

TEST(FtpPassive, DataGoesToTheControlPeerWhateverThe227Says) {
  test::Watchdog watchdog;
  FakeFtpServer server;
  // The reply names another loopback address, where nothing listens.
  server.on("PASV", [](FakeFtpSession& s, const std::string&) { s.pasv("127,0,0,2"); });
  server.serve("LIST", "-rw-r--r-- 1 u g 3 Jan 1 2020 a.txt\r\n");
  auto t = login(server);
  ASSERT_TRUE(t);
  auto entries = t->list("/pub");
  ASSERT_TRUE(entries.ok()) << format_core_error(entries.error());
  ASSERT_EQ(entries.value().size(), 1u);
  EXPECT_EQ(entries.value()[0].name, "a.txt");
}

// A 227 whose data connection cannot be made: no command that needs it is sent.
// The server waits for a data connection that never comes (and some read no
// command until it does); the control connection ends instead of carrying
// another command behind it.
TEST(FtpPassive, Unusable227RepliesSendNoCommand) {
  test::Watchdog watchdog;
  struct Case {
    std::string reply;
    std::string text;  // how the error starts
  };
  const Case cases[] = {
      {"227 Entering Passive Mode (300,1,1,1,1,1).\r\n", "Invalid response: [227] 227 "},
      {"227 no numbers here\r\n", "Invalid response: [227] 227 "},
      {"227 =127,0,0,1,4,1\r\n", "Invalid response: [227] 227 "},
      // Nothing listens on port 1.
      {"227 Entering Passive Mode (127,0,0,1,0,1).\r\n", "Connection error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeFtpServer server;
    server.reply("PASV", c.reply);
    auto t = login(server);
    ASSERT_TRUE(t);
    auto r = t->list("/pub");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().payload().rfind(c.text, 0), 0u) << r.error().payload();
    EXPECT_EQ(server.commands_after_login(), (Lines{"PASV"}));
    EXPECT_FALSE(t->keepalive().ok());
  }
}

TEST(FtpListing, FallsBackToPlainListWhenDashAFailsOrIsEmpty) {
  test::Watchdog watchdog;
  struct Case {
    const char* what;
    std::function<void(FakeFtpServer&)> first;
    std::string second_data;
    std::size_t entries;
  };
  const std::string dos = "10-05-21 03:14PM <DIR> Web\r\n01-02-69 12:00AM 512 a.txt\r\n";
  const Case cases[] = {
      {"dash-a refused", [](FakeFtpServer&) {}, dos, 2},
      {"dash-a empty", [](FakeFtpServer&) {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    const bool refuse = std::string(c.what) == "dash-a refused";
    std::string second = c.second_data;
    // An empty listing is checked by entering the folder (and coming back).
    server.reply("PWD", "257 \"/home\" is the current folder\r\n");
    server.reply("CWD", "250 ok\r\n");
    server.on("LIST", [refuse, second](FakeFtpSession& s, const std::string& arg) {
      if (arg.rfind("-a ", 0) == 0) {
        if (refuse) {
          s.send("550 no such folder\r\n");
          return;
        }
        s.send("150 here\r\n");
        s.data_send_and_close("");
        s.send("226 done\r\n");
        return;
      }
      s.send("150 here\r\n");
      s.data_send_and_close(second);
      s.send("226 done\r\n");
    });
    auto t = login(server);
    ASSERT_TRUE(t);
    auto r = t->list("/pub");
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    EXPECT_EQ(r.value().size(), c.entries);
    Lines expected{"PASV", "LIST -a /pub", "PASV", "LIST /pub"};
    if (c.entries == 0) expected.insert(expected.end(), {"PWD", "CWD /pub", "CWD /home"});
    EXPECT_EQ(server.commands_after_login(), expected);
    if (c.entries == 2) {
      EXPECT_TRUE(r.value()[0].is_dir);
      EXPECT_EQ(r.value()[1].size, 512u);
    }
  }
}

TEST(FtpListing, BothAttemptsFailingShowsTheSecondError) {
  test::Watchdog watchdog;
  FakeFtpServer server;
  server.on("LIST", [](FakeFtpSession& s, const std::string& arg) {
    s.send(arg.rfind("-a", 0) == 0 ? "550 first\r\n" : "450 second\r\n");
  });
  auto t = login(server);
  ASSERT_TRUE(t);
  auto r = t->list("/pub");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload(), "Invalid response: [450] 450 second");
}

class FtpTransfers : public ::testing::Test {
 protected:
  std::string local(const std::string& name) const { return (dir_ / name).string(); }
  test::Watchdog watchdog_;
  test::TempDir dir_{"wendrel-ftp-fake"};
  FakeFtpServer server_;
};

TEST_F(FtpTransfers, DownloadAsksSizeAndTimeThenReceives) {
  server_.reply("SIZE", "213 10\r\n");
  server_.reply("MDTM", "213 20240229120000\r\n");
  server_.serve("RETR", "0123456789");
  auto t = login(server_);
  ASSERT_TRUE(t);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto r = t->download("/f.bin", local("f.bin"), [&](std::uint64_t d, std::uint64_t n) {
    calls.emplace_back(d, n);
    return true;
  });
  ASSERT_TRUE(r.ok()) << format_core_error(r.error());
  EXPECT_EQ(r.value(), 10u);
  EXPECT_EQ(test::read_file(dir_ / "f.bin"), "0123456789");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{10}, std::uint64_t{10}));
  struct stat st {};
  ASSERT_EQ(::stat(local("f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, *utc_seconds(2024, 2, 29, 12, 0, 0));
  EXPECT_EQ(server_.commands_after_login(), (Lines{"SIZE /f.bin", "MDTM /f.bin", "PASV", "RETR /f.bin"}));
}

// Plain data goes into the file inside the kernel; the bytes and the
// 512 KiB progress steps are those of the ordinary receive loop.
TEST_F(FtpTransfers, PlainDownloadKeepsItsBytesAndItsProgressSteps) {
  constexpr std::uint64_t kBlock = 512 * 1024;
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1000}, kBlock, 6 * kBlock + 100}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 1021) & 0xff);
    FakeFtpServer server;
    server.reply("SIZE", "213 " + std::to_string(size) + "\r\n");
    server.serve("RETR", content);
    auto t = login(server);
    ASSERT_TRUE(t);
    std::vector<std::uint64_t> calls;
    auto r = t->download("/f.bin", local("f.bin"), [&](std::uint64_t d, std::uint64_t n) {
      EXPECT_EQ(n, size);
      calls.push_back(d);
      return true;
    });
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    EXPECT_EQ(r.value(), size);
    EXPECT_TRUE(test::read_file(dir_ / "f.bin") == content);
    std::vector<std::uint64_t> want;
    for (std::uint64_t d = kBlock; d < size + kBlock; d += kBlock) want.push_back(std::min(d, size));
    EXPECT_EQ(calls, want);
  }
}

TEST_F(FtpTransfers, DownloadWithoutSizeOrUsableTimeStillSucceeds) {
  server_.reply("SIZE", "550 not here\r\n");
  server_.reply("MDTM", "213 20230229120000\r\n");  // no such day
  server_.serve("RETR", "abc");
  auto t = login(server_);
  ASSERT_TRUE(t);
  test::write_file(dir_ / "f", "");
  struct timespec old[2] = {{0, UTIME_OMIT}, {1000000, 0}};
  ::utimensat(AT_FDCWD, local("f").c_str(), old, 0);
  auto r = t->download("/f", local("f"), [](std::uint64_t, std::uint64_t total) {
    EXPECT_EQ(total, 0u);
    return true;
  });
  ASSERT_TRUE(r.ok()) << format_core_error(r.error());
  struct stat st {};
  ASSERT_EQ(::stat(local("f").c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 1000000);  // the time of the write, not a made-up one
}

// A server whose data ends before the size it announced (a file cut on the
// server, or a lie): the download and its resume fail, the old file stays,
// and what arrived is kept only as the partial beside it.
TEST_F(FtpTransfers, ADownloadShorterThanItsSizeFails) {
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume);
    FakeFtpServer server;
    server.reply("SIZE", "213 4194304\r\n");
    server.reply("MDTM", "550 no time\r\n");
    server.reply("REST", "350 restarting\r\n");
    server.serve("RETR", "0123456789");
    auto t = login(server);
    ASSERT_TRUE(t);
    test::write_file(dir_ / "f", "old content");
    auto r = resume ? t->resume_download("/f", local("f"), 0, go_on) : t->download("/f", local("f"), go_on);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().payload(), "the remote file got shorter during the transfer");
    EXPECT_EQ(test::read_file(dir_ / "f"), "old content");
    EXPECT_EQ(test::read_file(LocalDownload::partial_name(local("f"))).substr(0, 10), "0123456789");
    std::filesystem::remove(LocalDownload::partial_name(local("f")));
  }
}

TEST_F(FtpTransfers, RefusedOrFailedDownloadsKeepWhatTheyShould) {
  // A refused RETR writes nothing; a transfer the server ends with an error
  // keeps what arrived as the kept partial beside the target (the queue's
  // claim for it lets the retry continue it, and a clear removes it), and the
  // user's old file stays whole either way.
  struct Case {
    const char* what;
    std::function<void(FakeFtpServer&)> script;
    bool partial_kept;
  };
  const Case cases[] = {
      {"RETR refused: the existing file is untouched",
       [](FakeFtpServer& s) { s.reply("RETR", "550 no such file\r\n"); }, false},
      {"final reply 451: what arrived is kept as the partial, the old file kept",
       [](FakeFtpServer& s) { s.serve("RETR", "partial", "451 local error\r\n"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.script(server_);
    auto t = login(server_);
    ASSERT_TRUE(t);
    test::write_file(dir_ / "f", "old content");
    auto r = t->download("/f", local("f"), go_on);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Protocol);
    EXPECT_EQ(test::read_file(dir_ / "f"), "old content");
    const std::string kept = LocalDownload::partial_name(local("f"));
    EXPECT_EQ(std::filesystem::exists(kept), c.partial_kept);
    if (c.partial_kept) {
      EXPECT_EQ(test::read_file(kept), "partial");
    }
    std::filesystem::remove(kept);
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_EQ(e.path().filename().string().find(".wen-part."), std::string::npos) << e.path();
    EXPECT_TRUE(t->keepalive().ok());
  }
}

TEST_F(FtpTransfers, CancelledDownloadReadsTheFinalReplyAndStaysInStep) {
  server_.on("RETR", [](FakeFtpSession& s, const std::string&) {
    s.send("150 here\r\n");
    s.data_send_and_close(std::string(3 * 1024 * 1024, 'x'));
    s.send("426 transfer aborted\r\n");
  });
  auto t = login(server_);
  ASSERT_TRUE(t);
  auto r = t->download("/f", local("f"), [](std::uint64_t, std::uint64_t) { return false; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(t->keepalive().ok());
  auto cmds = server_.commands_after_login();
  EXPECT_EQ(cmds.back(), "NOOP");
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ABOR"), 0);
}

TEST_F(FtpTransfers, ResumeDownloadRestartsAtTheLocalLength) {
  server_.reply("SIZE", "213 10\r\n");
  server_.reply("MDTM", "550 no time\r\n");
  server_.reply("REST", "350 restarting at 4\r\n");
  server_.serve("RETR", "456789");
  auto t = login(server_);
  ASSERT_TRUE(t);
  // The partial file kept beside the target is continued, not the target.
  test::write_file(dir_ / "f", "old");
  test::write_file(LocalDownload::partial_name(local("f")), "0123");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto r = t->resume_download("/f", local("f"), 77, [&](std::uint64_t d, std::uint64_t n) {
    calls.emplace_back(d, n);
    return true;
  });
  ASSERT_TRUE(r.ok()) << format_core_error(r.error());
  EXPECT_EQ(r.value(), 10u);
  EXPECT_EQ(test::read_file(dir_ / "f"), "0123456789");
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10, 10}}));
  // REST comes right before RETR: servers forget the restart point at any
  // command in between.
  EXPECT_EQ(server_.commands_after_login(), (Lines{"SIZE /f", "MDTM /f", "PASV", "REST 4", "RETR /f"}));
}

// A server that takes REST but sends the file from its start: what arrived
// is cut off again, the partial stays as it was, and the download fails.
TEST_F(FtpTransfers, ResumeDownloadThatDoesNotContinueThePartialFails) {
  server_.reply("SIZE", "213 10\r\n");
  server_.reply("MDTM", "550 no time\r\n");
  server_.reply("REST", "350 restarting at 4\r\n");
  server_.serve("RETR", "0123456789");
  auto t = login(server_);
  ASSERT_TRUE(t);
  const auto partial = LocalDownload::partial_name(local("f"));
  test::write_file(partial, "0123");
  auto r = t->resume_download("/f", local("f"), 0, go_on);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Protocol);
  EXPECT_NE(r.error().payload().find("did not continue /f at byte 4"), std::string::npos) << r.error().payload();
  EXPECT_EQ(test::read_file(partial), "0123");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "f"));
}

TEST_F(FtpTransfers, ResumeDownloadRefusedAtRestSendsNoRetr) {
  server_.reply("REST", "502 no restart\r\n");
  auto t = login(server_);
  ASSERT_TRUE(t);
  auto r = t->resume_download("/f", local("new"), 0, go_on);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload(), "Invalid response: [502] 502 no restart");
  auto cmds = server_.commands_after_login();
  EXPECT_EQ(cmds.back(), "REST 0");
}

// The remote file's length and time a retry compares with its claim: a
// server that tells no time answers so, while a time question that ended the
// connection is a failure, not a file without a time.
TEST(FtpFileInfo, ARefusedTimeIsAnAnswerAndALostConnectionIsNot) {
  test::Watchdog watchdog;
  struct Case {
    const char* what;
    std::function<void(FakeFtpSession&)> mdtm;
    bool ok;
  };
  const Case cases[] = {
      {"the time", [](FakeFtpSession& s) { s.send("213 20240229120000\r\n"); }, true},
      {"no time told", [](FakeFtpSession& s) { s.send("502 no MDTM here\r\n"); }, true},
      {"the connection ends", [](FakeFtpSession& s) { s.close(); }, false},
      {"an unreadable reply", [](FakeFtpSession& s) { s.send("ab\r\n"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    server.reply("SIZE", "213 10\r\n");
    server.on("MDTM", [&c](FakeFtpSession& s, const std::string&) { c.mdtm(s); });
    auto t = login(server);
    ASSERT_TRUE(t);
    auto info = t->file_info("/f");
    ASSERT_EQ(info.ok(), c.ok) << (info.ok() ? "answered a file without a time" : format_core_error(info.error()));
    if (info.ok()) {
      EXPECT_EQ(info->size, 10u);
    }
  }
}

// A retry whose first look at the remote file loses the connection reconnects
// and looks again, then continues the kept partial: the file is the one its
// bytes came from, and throwing the partial away would lose them.
TEST_F(FtpTransfers, ARetryWhoseLookAtTheFileLostTheConnectionStillContinues) {
  const std::string file = "0123456789";
  int mdtm = 0;
  server_.reply("SIZE", "213 10\r\n");
  server_.on("MDTM", [&mdtm](FakeFtpSession& s, const std::string&) {
    if (mdtm++ == 0) s.close();
    else s.send("213 20240229120000\r\n");
  });
  std::size_t restart = 0;
  server_.on("REST", [&restart](FakeFtpSession& s, const std::string& arg) {
    restart = std::stoul(arg);
    s.send("350 restarting\r\n");
  });
  server_.on("RETR", [&](FakeFtpSession& s, const std::string&) {
    s.send("150 opening data connection\r\n");
    s.data_send_and_close(file.substr(restart));
    s.send("226 done\r\n");
  });
  auto wrapped = connect_with_reconnect(server_.config(), [](const ConnectConfig& cc) { return connect(cc); });
  ASSERT_TRUE(wrapped.ok()) << format_core_error(wrapped.error());
  test::write_file(LocalDownload::partial_name(local("f")), "0123");
  const std::string claim = claim_for_partial(local("f"), RemoteFileInfo{10, utc_seconds(2024, 2, 29, 12, 0, 0)});
  FileTransfer retry(**wrapped, FileTransferJob{false, local("f"), "/f", claim, {}});
  EXPECT_TRUE(retry.resumes()) << "the kept partial was dropped";
  auto r = retry.run(go_on);
  ASSERT_TRUE(r.ok()) << format_core_error(r.error());
  EXPECT_EQ(test::read_file(dir_ / "f"), file);
  EXPECT_EQ(restart, 4u);
}

// A link whose check ends the connection ends the listing: the links after
// it can't be checked, and would otherwise pass as files.
TEST(FtpListing, ALinkCheckThatEndsTheConnectionFailsTheWalksListing) {
  test::Watchdog watchdog;
  FakeFtpServer server;
  server.on("LIST", [](FakeFtpSession& s, const std::string&) {
    s.send("150 here\r\n");
    s.data_send_and_close(
        "lrwxrwxrwx 1 u g 5 Jan 01 2020 link -> ../outside\r\n"
        "-rw-r--r-- 1 u g 4 Jan 01 2020 a.txt\r\n");
    s.send("226 done\r\n");
  });
  server.reply("PWD", "257 \"/home\" is the current folder\r\n");
  server.reply("CWD", "ab\r\n");
  auto t = login(server);
  ASSERT_TRUE(t);
  auto r = t->list_for_walk("/moved");
  EXPECT_FALSE(r.ok()) << "the link whose check failed passed as a file";
}

// The target's mode, from its LIST line in the STAT reply, goes to the
// temporary before the rename. A new file has no mode to keep: SIZE (one
// look at the file on the server) says it is not there, and its folder is
// never listed for it.
TEST_F(FtpTransfers, AtomicUploadRenamesTheTemporaryOverTheTarget) {
  struct Case {
    const char* what;
    std::string target;
    std::string size;  // reply to SIZE of the target
    bool asks_mode;
  };
  const Case cases[] = {
      {"replacing a file", "/pub/report.pdf", "213 3\r\n", true},
      {"a new file", "/pub/new.pdf", "550 Could not get file size.\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    server.receive("STOR");
    server.reply("RNFR", "350 ready\r\n");
    server.reply("RNTO", "250 renamed\r\n");
    // The target's size as scripted; the temporary's is what it received.
    server.on("SIZE", [&](FakeFtpSession& s, const std::string& arg) {
      s.send(arg == c.target ? c.size : "213 " + std::to_string(server.stored(arg).size()) + "\r\n");
    });
    server.reply("STAT", "213-Status follows:\r\n-rw-r-----+ 1 u g 3 Jan 1 2020 report.pdf\r\n213 End of status\r\n");
    server.reply("SITE", "200 done\r\n");
    auto t = login(server);
    ASSERT_TRUE(t);
    test::write_file(dir_ / "up", "payload");
    auto r = t->upload(local("up"), c.target, go_on);
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    EXPECT_EQ(r.value(), 7u);
    auto cmds = server.commands_after_login();
    const std::string temp = stored_name(cmds);
    const std::string name = c.target.substr(5);
    EXPECT_EQ(temp.rfind("/pub/." + name + ".wen-part." + std::to_string(::getpid()) + ".", 0), 0u) << temp;
    Lines want = {"SIZE " + c.target};
    if (c.asks_mode) want.push_back("STAT " + c.target);
    want.insert(want.end(), {"PASV", "STOR " + temp, "SIZE " + temp});
    if (c.asks_mode) want.push_back("SITE CHMOD 640 " + temp);
    want.insert(want.end(), {"RNFR " + temp, "RNTO " + c.target});
    EXPECT_EQ(cmds, want);
    EXPECT_EQ(server.stored(temp), "payload");
  }
}

TEST_F(FtpTransfers, AtomicUploadWhenTheRenameIsRefused) {
  struct Case {
    const char* what;
    std::string rnfr;         // reply to RNFR
    std::string first_rnto;   // reply to the first RNTO
    std::string size_target;  // reply to SIZE of the target
    std::string dele_target;  // reply to DELE of the target
    std::string second_rnto;
    bool ok;
    bool target_deleted;
  };
  const Case cases[] = {
      {"550 with the target there: target deleted, rename again", "350 ready\r\n", "550 exists\r\n", "213 3\r\n",
       "250 deleted\r\n", "250 renamed\r\n", true, true},
      {"rename fails again: the temporary keeps the only copy", "350 ready\r\n", "550 exists\r\n", "213 3\r\n",
       "250 deleted\r\n", "553 still no\r\n", false, true},
      {"target cannot be deleted: both stay", "350 ready\r\n", "550 exists\r\n", "213 3\r\n", "550 cannot\r\n", "",
       false, true},
      {"refused with 553: nothing deleted", "350 ready\r\n", "553 not allowed\r\n", "213 3\r\n", "250 deleted\r\n",
       "250 renamed\r\n", false, false},
      {"550 without a target: nothing deleted", "350 ready\r\n", "550 no\r\n", "550 no such file\r\n",
       "250 deleted\r\n", "250 renamed\r\n", false, false},
      // No RNTO follows a refused RNFR (a server would refuse it: no rename pending).
      {"renames forbidden: nothing deleted", "550 permission denied\r\n", "503 RNFR required first\r\n", "213 3\r\n",
       "250 deleted\r\n", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    server.receive("STOR");
    server.reply("RNFR", c.rnfr);
    server.reply("SIZE", c.size_target);
    int rnto = 0;
    std::string first = c.first_rnto, second = c.second_rnto;
    server.on("RNTO",
              [&rnto, first, second](FakeFtpSession& s, const std::string&) { s.send(rnto++ == 0 ? first : second); });
    std::string dele_target = c.dele_target;
    server.on("DELE", [dele_target](FakeFtpSession& s, const std::string& arg) {
      s.send(arg == "/t" ? dele_target : "250 deleted\r\n");
    });
    auto t = login(server);
    ASSERT_TRUE(t);
    test::write_file(dir_ / "up", "new");
    auto r = t->upload(local("up"), "/t", go_on);
    EXPECT_EQ(r.ok(), c.ok);
    auto cmds = server.commands_after_login();
    const std::string temp = stored_name(cmds);
    ASSERT_FALSE(temp.empty());
    // The temporary holds the new content: it is never deleted here.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "DELE " + temp), 0);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "DELE /t") > 0, c.target_deleted);
    // Each RNTO follows an RNFR answered 350.
    const auto rntos = std::count(cmds.begin(), cmds.end(), "RNTO /t");
    EXPECT_EQ(rntos, c.rnfr.rfind("350", 0) == 0 ? (c.target_deleted && !c.second_rnto.empty() ? 2 : 1) : 0);
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Protocol);
      EXPECT_NE(r.error().payload().find("kept as " + temp), std::string::npos) << r.error().payload();
    }
  }
}

// A connection that ends at the rename of an atomic upload leaves the old
// file whole at the target; through the reconnecting wrapper the temporary
// is removed once connected again and the upload sent again, so the server
// ends with the new file and no temporary (as over SFTP). At RNFR or RNTO.
TEST(FtpAtomicUpload, AConnectionLostAtTheRenameLeavesNoTemporaryBehind) {
  test::Watchdog watchdog;
  for (const std::string cut_at : {"RNFR", "RNTO"}) {
    SCOPED_TRACE(cut_at);
    test::TempDir dir{"wendrel-ftp-fake"};
    FakeFtpServer server;
    server.receive("STOR");
    server.on("SIZE", [&](FakeFtpSession& s, const std::string& arg) {
      s.send(arg == "/t" ? "550 no such file\r\n" : "213 " + std::to_string(server.stored(arg).size()) + "\r\n");
    });
    server.reply("DELE", "250 deleted\r\n");
    int cuts = 0;
    for (const std::string verb : {"RNFR", "RNTO"})
      server.on(verb, [&, verb](FakeFtpSession& s, const std::string&) {
        if (verb == cut_at && cuts++ == 0) s.close();
        else s.send(verb == "RNFR" ? "350 ready\r\n" : "250 renamed\r\n");
      });
    test::write_file(dir.path() / "up", "payload");
    auto direct = login(server);
    ASSERT_TRUE(direct);
    auto lost = direct->upload((dir.path() / "up").string(), "/t", go_on);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().kind(), ErrorKind::Connection);
    const std::string first = stored_name(server.commands());
    EXPECT_NE(lost.error().payload().find("temporary " + first + " is removed once connected again"), std::string::npos)
        << lost.error().payload();
    ASSERT_EQ(direct->take_leftovers(), (std::vector<ServerLeftover>{{first, "/t", {}}}));

    cuts = 0;
    auto wrapped = connect_with_reconnect(server.config(), [](const ConnectConfig& cc) { return connect(cc); });
    ASSERT_TRUE(wrapped.ok()) << format_core_error(wrapped.error());
    auto before = server.commands().size();
    auto r = (*wrapped)->upload((dir.path() / "up").string(), "/t", go_on);
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    const Lines all = server.commands();
    const Lines after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const std::string cut_temp = stored_name(after);
    Lines stores;
    for (const std::string& c : after)
      if (c.rfind("STOR ", 0) == 0 || c.rfind("DELE ", 0) == 0) stores.push_back(c);
    ASSERT_EQ(stores.size(), 3u) << "a STOR, the temporary's DELE once connected again, the STOR sent again";
    EXPECT_EQ(stores[1], "DELE " + cut_temp);
    EXPECT_NE(stores[2], "STOR " + cut_temp);
  }
}

TEST_F(FtpTransfers, FailedOrCancelledAtomicUploads) {
  struct Case {
    const char* what;
    std::string final_reply;
    bool cancel;
    ErrorKind kind;
    bool temp_deleted;
  };
  const Case cases[] = {
      {"final reply 452: the temporary stays", "452 disk full\r\n", false, ErrorKind::Protocol, false},
      {"cancelled on the last block: the temporary goes", "226 done\r\n", true, ErrorKind::Cancelled, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    server.receive("STOR", c.final_reply);
    server.reply("DELE", "250 deleted\r\n");
    auto t = login(server);
    ASSERT_TRUE(t);
    test::write_file(dir_ / "up", "data");
    bool cancel = c.cancel;
    auto r = t->upload(local("up"), "/t", [cancel](std::uint64_t, std::uint64_t) { return !cancel; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind);
    auto cmds = server.commands_after_login();
    const std::string temp = stored_name(cmds);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "DELE " + temp) > 0, c.temp_deleted);
    EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(), [](const std::string& x) { return x.rfind("RN", 0) == 0; }), 0);
    EXPECT_TRUE(t->keepalive().ok());
  }
}

TEST_F(FtpTransfers, DirectUploadWhenAtomicUploadsAreOff) {
  server_.receive("STOR");
  auto t = login(server_);
  ASSERT_TRUE(t);
  test::write_file(dir_ / "up", "");
  auto r = t->upload(
      local("up"), "report.pdf",
      [](std::uint64_t, std::uint64_t) -> bool {
        ADD_FAILURE() << "no progress call for an empty file";
        return true;
      },
      TransferOptions{.atomic_uploads = false});
  ASSERT_TRUE(r.ok()) << format_core_error(r.error());
  EXPECT_EQ(r.value(), 0u);
  // The server's length is asked after the upload; this one cannot tell.
  EXPECT_EQ(server_.commands_after_login(), (Lines{"PASV", "STOR report.pdf", "SIZE report.pdf"}));
}

TEST_F(FtpTransfers, ResumeUploadAppendsOnlyWhenTheRemoteLengthIsKnown) {
  // A server without FEAT: the rest is appended, and the length after it
  // must be the local file's.
  struct Case {
    const char* what;
    std::string size_reply;
    bool ok;
    std::uint64_t result;
    std::string appended;     // "" and no APPE when nothing is sent
    std::string after_reply;  // SIZE after the append; empty: what the server holds
  };
  const Case cases[] = {
      {"remote holds 4 bytes", "213 4\r\n", true, 10, "456789", ""},
      {"remote missing", "550 no such file\r\n", true, 10, "0123456789", ""},
      {"remote as long as local", "213 10\r\n", true, 10, "", ""},
      {"remote longer than local", "213 99\r\n", true, 99, "", ""},
      {"SIZE not supported: nothing appended", "502 SIZE not implemented\r\n", false, 0, "", ""},
      {"SIZE reply without a number", "213 unknown\r\n", false, 0, "", ""},
      {"bytes landed twice: not done", "213 4\r\n", false, 0, "456789", "213 16\r\n"},
      {"the length after it unknown: not done", "213 4\r\n", false, 0, "456789", "502 no\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    int sizes = 0;
    server.on("SIZE", [&](test::FakeFtpSession& s, const std::string& arg) {
      if (sizes++ == 0) return s.send(c.size_reply);
      if (!c.after_reply.empty()) return s.send(c.after_reply);
      const std::size_t before = c.size_reply.rfind("213 4", 0) == 0 ? 4 : 0;
      s.send("213 " + std::to_string(before + server.stored(arg).size()) + "\r\n");
    });
    server.receive("APPE");
    auto t = login(server);
    ASSERT_TRUE(t);
    test::write_file(dir_ / "up", "0123456789");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    auto r = t->resume_upload(local("up"), "/f", [&](std::uint64_t d, std::uint64_t n) {
      calls.emplace_back(d, n);
      return true;
    });
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : format_core_error(r.error()));
    auto cmds = server.commands_after_login();
    bool appended = std::count(cmds.begin(), cmds.end(), "APPE /f") > 0;
    EXPECT_EQ(appended, !c.appended.empty());
    if (appended) {
      EXPECT_EQ(server.stored("/f"), c.appended);
      EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{10}, std::uint64_t{10}));
    }
    if (!r.ok()) continue;
    EXPECT_EQ(r.value(), c.result);
  }
}

// LIST shows the server's local time, MDTM UTC: the difference learned from
// one recent file is taken off every listed time.
// Where a resume can only append, a retry continues an in-place upload only
// when the server holds exactly what the earlier attempt sent: with less,
// the rest may still be on its way, and it starts afresh. It starts afresh
// too when what the server holds, read back, is not this file's (another
// writer replaced it meanwhile).
TEST_F(FtpTransfers, AnAppendingRetryContinuesOnlyExactlyWhatWasSent) {
  struct Case {
    const char* what;
    const char* held;
    std::uint64_t sent;
    bool resumes;
    Lines data_commands;
  };
  const Case cases[] = {
      {"the server holds all that was sent", "0123", 4, true, {"APPE /f"}},
      {"the server holds less than was sent", "0123", 6, false, {"STOR /f"}},
      {"another writer's bytes of the same length", "abcd", 4, false, {"STOR /f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    server.on("LIST", [&](FakeFtpSession& s, const std::string&) {
      s.send("150 here\r\n");
      s.data_send_and_close("-rw-r--r-- 1 u g 4 Jan 01 2020 f\r\n");
      s.send("226 done\r\n");
    });
    // The server's file: 4 bytes (of the earlier attempt, or another
    // writer's), then what comes.
    std::string held = c.held;
    server.on("SIZE",
              [&](FakeFtpSession& s, const std::string&) { s.send("213 " + std::to_string(held.size()) + "\r\n"); });
    std::size_t restart = 0;
    server.on("REST", [&](FakeFtpSession& s, const std::string& arg) {
      restart = std::stoul(arg);
      s.send("350 restarting\r\n");
    });
    server.on("RETR", [&](FakeFtpSession& s, const std::string&) {
      s.send("150 opening data connection\r\n");
      s.data_send_and_close(held.substr(std::min(restart, held.size())));
      restart = 0;
      s.send("226 done\r\n");
    });
    for (const bool append : {true, false}) {
      server.on(append ? "APPE" : "STOR", [&, append](FakeFtpSession& s, const std::string&) {
        s.send("150 ok to send data\r\n");
        const std::string got = s.data_receive();
        held = append ? held + got : got;
        s.send("226 done\r\n");
      });
    }
    auto t = login(server);
    ASSERT_TRUE(t);
    ASSERT_FALSE(t->features().resume_upload_at_offset);
    test::write_file(dir_ / "up", "0123456789");
    FileTransfer retry(
        *t, FileTransferJob{true, local("up"), "/f", claim_for_upload(local("up"), c.sent), {.atomic_uploads = false}});
    EXPECT_EQ(retry.resumes(), c.resumes);
    auto r = retry.run(go_on);
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    Lines data;
    for (const std::string& cmd : server.commands_after_login())
      if (cmd.rfind("APPE ", 0) == 0 || cmd.rfind("STOR ", 0) == 0) data.push_back(cmd);
    EXPECT_EQ(data, c.data_commands);
    EXPECT_EQ(held, "0123456789");
  }
}

TEST(FtpListing, ListTimesInTheServersZoneBecomeUtc) {
  test::Watchdog watchdog;
  FakeFtpServer server;
  std::time_t now = std::time(nullptr) - 3 * 3600;
  std::tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_sec = 17;
  const std::int64_t real = *utc_seconds(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, 17);
  // The server is five hours west of UTC.
  std::time_t shown_t = static_cast<std::time_t>(real - 5 * 3600);
  std::tm shown{};
  gmtime_r(&shown_t, &shown);
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char line[160];
  std::snprintf(line, sizeof line, "-rw-r--r-- 1 ftp ftp 5 %s %d %02d:%02d new.txt\r\n", kMonths[shown.tm_mon],
                shown.tm_mday, shown.tm_hour, shown.tm_min);
  server.serve("LIST", std::string(line) + "-rw-r--r-- 1 ftp ftp 5 Jan 1 2020 old.txt\r\n");
  char mdtm[64];
  std::snprintf(mdtm, sizeof mdtm, "213 %04d%02d%02d%02d%02d%02d\r\n", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, 17);
  server.reply("MDTM", mdtm);
  auto t = login(server);
  ASSERT_TRUE(t);
  for (int round = 0; round < 2; ++round) {
    auto r = t->list("/pub");
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0].mtime, real - 17);
    EXPECT_EQ(r.value()[1].mtime, *utc_seconds(2020, 1, 1, 0, 0, 0) + 5 * 3600);
  }
  // Learned once for the connection.
  auto cmds = server.commands_after_login();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "MDTM /pub/new.txt"), 1);

  // A connection that ends at that question gives no listing in the
  // server's own time; through the wrapper the listing is asked again.
  FakeFtpServer ending;
  ending.serve("LIST", std::string(line));
  int asked = 0;
  ending.on("MDTM", [&](FakeFtpSession& s, const std::string&) {
    if (asked++ == 0) s.close();
    else s.send(mdtm);
  });
  auto lost = login(ending);
  ASSERT_TRUE(lost);
  auto r = lost->list("/pub");
  EXPECT_FALSE(r.ok()) << "listed in the server's local time";
  auto wrapped = connect_with_reconnect(ending.config(), [](const ConnectConfig& cc) { return connect(cc); });
  ASSERT_TRUE(wrapped.ok()) << format_core_error(wrapped.error());
  asked = 0;
  auto again = (*wrapped)->list("/pub");
  ASSERT_TRUE(again.ok()) << format_core_error(again.error());
  ASSERT_EQ(again.value().size(), 1u);
  EXPECT_EQ(again.value()[0].mtime, real - 17);
}

// A server that goes silent after login: the operation fails with a
// Connection error once nothing moved for the stall limit, instead of
// hanging with the session held.
TEST(FtpStall, ASilentServerFailsTheOperationWithAConnectionError) {
  test::Watchdog watchdog;
  using Op = std::function<Status(Transport&, const std::string& dir)>;
  struct Case {
    const char* what;
    std::function<void(FakeFtpServer&)> script;
    Op op;
  };
  auto open_and_stop = [](FakeFtpSession& s, const std::string&) {
    s.send("150 here\r\n");
    s.accept_data();  // and then nothing: neither data nor the data connection's end
  };
  const Case cases[] = {
      {"no reply to a command", [](FakeFtpServer& f) { f.on("NOOP", [](FakeFtpSession&, const std::string&) {}); },
       [](Transport& t, const std::string&) { return t.keepalive(); }},
      {"a listing whose data stops", [&](FakeFtpServer& f) { f.on("LIST", open_and_stop); },
       [](Transport& t, const std::string&) -> Status {
         auto r = t.list("/pub");
         if (!r.ok()) return std::move(r).error();
         return ok_status();
       }},
      {"a download whose data stops", [&](FakeFtpServer& f) { f.on("RETR", open_and_stop); },
       [](Transport& t, const std::string& dir) -> Status {
         auto r = t.download_no_progress("/f", dir + "/f");
         if (!r.ok()) return std::move(r).error();
         return ok_status();
       }},
  };
  test::TempDir dir("wendrel-ftp-stall");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    c.script(server);
    FtpConnectOptions options;
    options.stall_limit = std::chrono::milliseconds(300);
    auto t = connect_ftp_with(server.config(), options);
    ASSERT_TRUE(t.ok()) << format_core_error(t.error());
    const auto start = std::chrono::steady_clock::now();
    auto r = c.op(*t.value(), dir.str());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Connection) << format_core_error(r.error());
    EXPECT_EQ(r.error().payload(), "Connection error: no data moved for 300 ms");
    EXPECT_LT(took, std::chrono::seconds(3));
    // The control connection is out of step: the next operation fails at
    // once (and a reconnecting owner starts afresh).
    EXPECT_FALSE(t.value()->keepalive().ok());
  }
}

// Every command waits for the reply to the one before: none goes out behind
// a PASV whose server waits for its data connection, an RNFR, a REST or a
// SIZE whose answer decides what follows. Each operation on a server without
// FEAT (LIST, APPE) and on one that offers MLST and REST STREAM (MLSD, a
// restart point before STOR).
TEST(FtpLockstep, NoCommandGoesOutBeforeTheReplyToTheOneBefore) {
  test::Watchdog watchdog{120};
  test::TempDir dir("wendrel-ftp-lockstep");
  const std::string features = "211-Features:\r\n MLST type*;size*;modify*;\r\n REST STREAM\r\n211 End\r\n";
  using Op = std::function<bool(Transport&)>;
  static constexpr auto ok = [](const auto& r) { return r.ok(); };
  const std::pair<const char*, Op> ops[] = {
      {"download", [&](Transport& t) { return ok(t.download_no_progress("/pub/there.txt", (dir / "d").string())); }},
      {"resumed download",
       [&](Transport& t) {
         test::write_file(dir / "r", "12");
         return ok(t.resume_download("/pub/there.txt", (dir / "r").string(), 0, go_on));
       }},
      {"listing", [](Transport& t) { return ok(t.list("/pub")); }},
      {"listing for a delete", [](Transport& t) { return ok(t.list_for_delete("/pub")); }},
      {"atomic upload of a new file",
       [&](Transport& t) { return ok(t.upload((dir / "up").string(), "/pub/new.txt", go_on)); }},
      {"atomic upload over a file",
       [&](Transport& t) { return ok(t.upload((dir / "up").string(), "/pub/there.txt", go_on)); }},
      {"direct upload",
       [&](Transport& t) {
         return ok(t.upload((dir / "up").string(), "/pub/direct.txt", go_on, {.atomic_uploads = false}));
       }},
      {"resumed upload",
       [&](Transport& t) { return ok(t.resume_upload((dir / "up").string(), "/pub/part.txt", go_on)); }},
      {"rename", [](Transport& t) { return ok(t.rename("/pub/a", "/pub/b")); }},
      {"mode", [](Transport& t) { return ok(t.chmod("/pub/there.txt", 0640)); }},
      {"new folder", [](Transport& t) { return ok(t.mkdir("/pub/d")); }},
      {"delete", [](Transport& t) { return ok(t.remove_file("/pub/a")); }},
      {"folder check", [](Transport& t) { return ok(t.folder_exists("/pub")); }},
  };
  for (const bool offers_features : {false, true}) {
    SCOPED_TRACE(offers_features ? "MLST and REST STREAM" : "no FEAT");
    FakeFtpServer server;
    if (offers_features) server.reply("FEAT", features);
    std::uint64_t rest = 0;
    server.on("REST", [&rest](FakeFtpSession& s, const std::string& arg) {
      rest = std::stoull(arg);
      s.send("350 restarting\r\n");
    });
    server.on("RETR", [&rest](FakeFtpSession& s, const std::string&) {
      s.send("150 here\r\n");
      s.data_send_and_close(std::string("12345").substr(std::exchange(rest, 0)));
      s.send("226 done\r\n");
    });
    server.on("SIZE", [&server](FakeFtpSession& s, const std::string& arg) {
      const std::string held = server.stored(arg);
      if (arg == "/pub/there.txt" && held.empty()) return s.send("213 5\r\n");
      if (held.empty()) return s.send("550 no such file\r\n");
      s.send("213 " + std::to_string(held.size()) + "\r\n");
    });
    server.reply("MDTM", "213 20240101000000\r\n");
    server.reply("STAT", "213-Status:\r\n-rw-r----- 1 u g 5 Jan 1 2020 there.txt\r\n213 End\r\n");
    server.reply("MLST", "250-Listing\r\n type=file;size=5;UNIX.mode=0640; /pub/there.txt\r\n250 End\r\n");
    server.serve("LIST", "drwxr-xr-x 2 u g 0 Jan 1 2020 sub\r\n-rw-r--r-- 1 u g 5 Jan 1 2020 there.txt\r\n");
    server.serve("MLSD",
                 "type=dir;modify=20200101000000; sub\r\ntype=file;size=5;modify=20200101000000; there.txt\r\n");
    server.receive("STOR");
    server.receive("APPE");
    for (const char* verb : {"RNTO", "DELE", "RMD", "CWD"}) server.reply(verb, "250 ok\r\n");
    server.reply("RNFR", "350 ready\r\n");
    server.reply("SITE", "200 done\r\n");
    server.reply("MKD", "257 \"/pub/d\" created\r\n");
    server.reply("PWD", "257 \"/\" is the current folder\r\n");
    test::write_file(dir / "up", "hello");
    auto t = login(server);
    ASSERT_TRUE(t);
    server.require_lockstep();
    for (const auto& [what, op] : ops) {
      SCOPED_TRACE(what);
      const std::size_t before = server.out_of_turn().size();
      EXPECT_TRUE(op(*t));
      const Lines all = server.out_of_turn();
      EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), Lines{});
    }
    EXPECT_TRUE(t->keepalive().ok());
  }
}

// A reply that does not answer the command sent ends the control
// connection: nothing more is read from it, and the operation fails, never
// reporting another command's answer as its own. A reconnecting owner then
// asks again on a new connection and gets the real answer.
TEST(FtpLockstep, AReplyOutOfStepEndsTheConnectionInsteadOfBeingReadOn) {
  test::Watchdog watchdog;
  struct Case {
    const char* what;
    std::function<void(FakeFtpServer&)> script;  // MKD /d's replies, and DELE's
    std::string text;                            // in the error of DELE /gone
  };
  const Case cases[] = {
      {"a second reply to MKD, waiting when DELE is sent",
       [](FakeFtpServer& f) { f.reply("MKD", "257 \"/d\" created\r\n250 something more\r\n"); },
       "a reply came unasked before DELE: 250 something more"},
      {"a late reply to MKD, come while DELE is on its way",
       [](FakeFtpServer& f) {
         f.reply("MKD", "257 \"/d\" created\r\n");
         f.on("DELE", [](FakeFtpSession& s, const std::string&) {
           s.send("257 \"/d\" created\r\n");
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
           s.send("550 no such file\r\n");
         });
       },
       "[257] 257 \"/d\" created does not answer DELE"},
      {"a reply of a data connection",
       [](FakeFtpServer& f) {
         f.reply("MKD", "257 \"/d\" created\r\n");
         f.reply("DELE", "227 Entering Passive Mode (127,0,0,1,4,1).\r\n550 no such file\r\n");
       },
       "[227] 227 Entering Passive Mode (127,0,0,1,4,1). does not answer DELE"},
      {"the start of a transfer",
       [](FakeFtpServer& f) {
         f.reply("MKD", "257 \"/d\" created\r\n");
         f.reply("DELE", "150 opening\r\n250 deleted\r\n");
       },
       "[150] 150 opening does not answer DELE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    c.script(server);
    auto t = login(server);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->mkdir("/d").ok());
    auto r = t->remove_file("/gone");
    if (r.ok()) {
      ADD_FAILURE() << "the delete took another command's reply for its own";
      continue;
    }
    EXPECT_EQ(r.error().kind(), ErrorKind::Connection);
    EXPECT_EQ(r.error().payload(), "Connection error: the server's replies are out of step (" + c.text +
                                       "); the control connection is closed");
    const std::size_t sent = server.commands().size();
    EXPECT_FALSE(t->keepalive().ok());
    EXPECT_EQ(server.commands().size(), sent) << "nothing more goes out on a connection out of step";
  }

  // Through the reconnecting wrapper the delete is asked again on a new
  // connection, where its own answer (550) comes back.
  FakeFtpServer server;
  int mkd = 0;
  server.on("MKD", [&mkd](FakeFtpSession& s, const std::string&) {
    s.send(mkd++ == 0 ? "257 \"/d\" created\r\n250 something more\r\n" : "257 \"/d\" created\r\n");
  });
  server.reply("DELE", "550 no such file\r\n");
  auto wrapped = connect_with_reconnect(server.config(), [](const ConnectConfig& cc) { return connect(cc); });
  ASSERT_TRUE(wrapped.ok()) << format_core_error(wrapped.error());
  ASSERT_TRUE((*wrapped)->mkdir("/d").ok());
  auto r = (*wrapped)->remove_file("/gone");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload(), "Invalid response: [550] 550 no such file");
  EXPECT_EQ(r.error().reason(), ErrorReason::NotFound);
}

}  // namespace
}  // namespace wendrel
