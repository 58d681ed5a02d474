// Atomic uploads and stalls against a real OpenSSH server: modes kept, the
// target replaced in one step, cut links cleared up after, and a silent
// link given up on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "connect/connect.h"
#include "connect/reconnecting_transport.h"
#include "sftp/filter_fixture.h"
#include "support/sftp_fixture.h"
#include "support/tcp_proxy.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> part_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".wen-part.") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

unsigned mode_of(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

ProgressFn no_progress() {
  return [](std::uint64_t, std::uint64_t) { return true; };
}

Connector plain_connector() {
  return [](const ConnectConfig& c) { return connect(c); };
}

TEST(SftpAtomicUpload, TheReplacedFilesModeIsKeptAndANewFileGets0644) {
  SftpFixture fx;
  TempDir local;
  write_file(local / "src", "new content");
  ::chmod((local / "src").c_str(), 0640);  // the local mode plays no part
  const struct {
    const char* name;
    int old_mode;  // -1: no file there yet
    unsigned want;
  } cases[] = {{"script.sh", 0755, 0755}, {"secret", 0600, 0600}, {"fresh", -1, 0644}};
  auto t = fx.connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.old_mode >= 0) {
      fx.put(c.name, "old");
      ::chmod(fx.path(c.name).c_str(), static_cast<mode_t>(c.old_mode));
    }
    auto n = t->upload((local / "src").string(), fx.path(c.name), no_progress());
    ASSERT_TRUE(n.ok()) << format_core_error(n.error());
    EXPECT_EQ(read_file(fx.path(c.name)), "new content");
    EXPECT_EQ(mode_of(fx.path(c.name)), c.want);
  }
  EXPECT_TRUE(part_files(fx.dir.path()).empty());
}

TEST(SftpAtomicUpload, ReplacesInOneStepWithPosixRenameAndMovesAsideOnlyWithoutIt) {
  for (bool posix : {true, false}) {
    SCOPED_TRACE(posix ? "posix-rename offered" : "posix-rename refused");
    FilteredSftp server(posix ? "" : R"("no_posix_rename": true)");
    SftpFixture& fx = server.fx;
    TempDir local;
    write_file(local / "src", "new");
    fx.put("dst", "old");
    auto t = fx.connect();
    auto n = t->upload((local / "src").string(), fx.path("dst"), no_progress());
    ASSERT_TRUE(n.ok()) << format_core_error(n.error());
    EXPECT_EQ(read_file(fx.path("dst")), "new");
    EXPECT_TRUE(part_files(fx.dir.path()).empty());
    const std::string requests = server.control.requests();
    EXPECT_NE(requests.find("posix-rename "), std::string::npos) << requests;
    // Moving the old file aside is the only rename that names the target first.
    const bool moved_aside = requests.find("\nrename " + fx.path("dst") + " ") != std::string::npos ||
                             requests.rfind("rename " + fx.path("dst") + " ", 0) == 0;
    EXPECT_EQ(moved_aside, !posix) << requests;
  }
}

TEST(SftpAtomicUpload, ALinkCutMidUploadLeavesNoTemporaryOnceTheWrapperReconnects) {
  SftpFixture fx;
  TcpProxy proxy("127.0.0.1", fx.sshd.port());
  TempDir local;
  const std::string content(3 * 1024 * 1024, 'z');
  write_file(local / "src", content);
  fx.put("dst", "old");
  auto wrapped = connect_with_reconnect(fx.config(proxy.port()), plain_connector());
  ASSERT_TRUE(wrapped.ok()) << format_core_error(wrapped.error());
  bool cut = false;
  auto n = (*wrapped)->upload((local / "src").string(), fx.path("dst"), [&](std::uint64_t, std::uint64_t) {
    if (!cut) proxy.cut_all();
    cut = true;
    return true;
  });
  ASSERT_TRUE(n.ok()) << format_core_error(n.error());
  EXPECT_GE(proxy.connections_accepted(), 2);
  EXPECT_EQ(read_file(fx.path("dst")), content);
  EXPECT_EQ(part_files(fx.dir.path()), std::vector<std::string>{});
}

// The server refuses POSIX rename, so the old file is moved aside; the
// filter then holds the rename that moves the new one in until the link is
// cut: the target is missing at that moment.
TEST(SftpAtomicUpload, ALinkCutBetweenTheTwoRenamesIsReportedAsLostAndTheSwapFinishedOnReconnect) {
  FilteredSftp server(R"("no_posix_rename": true, "hold_rename": 3)");
  SftpFixture& fx = server.fx;
  TcpProxy proxy("127.0.0.1", fx.sshd.port());
  TempDir local;
  write_file(local / "src", "new content");
  auto cut_when_held = [&] {
    return std::thread([&] {
      for (int i = 0; i < 1000 && !fs::exists(server.control.held()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      proxy.cut_all();
    });
  };

  // Straight on the transport: the failure is the lost link, naming both files.
  fx.put("dst", "old content");
  {
    auto t = fx.connect(proxy.port());
    std::thread cutter = cut_when_held();
    auto n = t->upload((local / "src").string(), fx.path("dst"), no_progress());
    cutter.join();
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().kind(), ErrorKind::Connection) << format_core_error(n.error());
    const std::string text = n.error().payload();
    EXPECT_NE(text.find("connection lost"), std::string::npos) << text;
    EXPECT_EQ(part_files(fx.dir.path()).size(), 2u);
    for (const auto& name : part_files(fx.dir.path())) EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(fx.path("dst")));
    // What it left is handed over and finished on the next connection.
    auto leftovers = t->take_leftovers();
    ASSERT_EQ(leftovers.size(), 1u);
    auto next = fx.connect();
    ASSERT_TRUE(clear_leftover(*next, leftovers[0]).ok());
    EXPECT_EQ(read_file(fx.path("dst")), "new content");
    EXPECT_TRUE(part_files(fx.dir.path()).empty());
  }

  // Through the reconnecting wrapper the swap is finished and the upload repeated.
  fs::remove(server.control.held());
  fx.put("dst", "old content");
  auto wrapped = connect_with_reconnect(fx.config(proxy.port()), plain_connector());
  ASSERT_TRUE(wrapped.ok());
  std::thread cutter = cut_when_held();
  auto n = (*wrapped)->upload((local / "src").string(), fx.path("dst"), no_progress());
  cutter.join();
  ASSERT_TRUE(n.ok()) << format_core_error(n.error());
  EXPECT_EQ(read_file(fx.path("dst")), "new content");
  EXPECT_TRUE(part_files(fx.dir.path()).empty());
}

std::int64_t mtime_of(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtime;
}

bool contains_line(const std::string& log, const std::string& line) {
  return ("\n" + log).find("\n" + line + "\n") != std::string::npos;
}

// The temporary gets its mode and the source's time in one request before
// it takes the target's place; a server that refuses times still gets the
// mode alone, so the new file never stays private.
TEST(SftpAtomicUpload, ModeAndTimeGoOntoTheTemporaryInOneRequestOrTheModeAlone) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "times refused" : "times accepted");
    FilteredSftp server(refuse ? R"("refuse_setstat_times": true)" : "");
    SftpFixture& fx = server.fx;
    TempDir local;
    write_file(local / "src", "dated");
    const timeval times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimes((local / "src").c_str(), times), 0);
    auto t = fx.connect();
    auto n = t->upload((local / "src").string(), fx.path("dst"), no_progress());
    ASSERT_TRUE(n.ok()) << format_core_error(n.error());
    EXPECT_EQ(read_file(fx.path("dst")), "dated");
    EXPECT_EQ(mode_of(fx.path("dst")), 0644u);
    if (!refuse) {
      EXPECT_EQ(mtime_of(fx.path("dst")), 1'000'000'000);
    }
    const std::string requests = server.control.requests();
    std::vector<std::string> setstats;
    for (std::size_t at = 0; (at = requests.find("setstat ", at)) != std::string::npos; ++at)
      setstats.push_back(requests.substr(at, requests.find('\n', at) - at));
    ASSERT_FALSE(setstats.empty()) << requests;
    // Permissions (4) and times (8) together, on the temporary, not the target.
    EXPECT_NE(setstats[0].find(".wen-part."), std::string::npos) << requests;
    EXPECT_EQ(setstats[0].substr(setstats[0].rfind(' ') + 1), "12") << requests;
    EXPECT_EQ(setstats.size(), refuse ? 3u : 1u) << requests;
    EXPECT_TRUE(part_files(fx.dir.path()).empty());
  }
}

// A copy opens its destination for writing, which empties it: onto the
// source itself that would destroy the file. When the server can't say
// where the source or an existing destination leads, the copy is refused
// and the source kept; a new name the server can't resolve is copied to.
TEST(SftpCopy, APathTheServerCannotResolveStopsTheCopyUnlessNothingIsThere) {
  struct Case {
    const char* refused;
    const char* to;
    const char* error;  // "" when the copy goes ahead; {src} and {to} stand for the paths
  };
  for (const Case& c : {
           Case{"src", "alias", "protocol error: the server could not resolve {src}"},
           Case{"alias", "alias",
                "protocol error: cannot copy {src} onto {to}: the server could not resolve {to}, so it may be the same "
                "file"},
           Case{"new", "new", ""},
       }) {
    SCOPED_TRACE(std::string("refused ") + c.refused + ", to " + c.to);
    FilteredSftp server(std::string(R"("refuse_realpath": [")") + c.refused + "\"]");
    SftpFixture& fx = server.fx;
    fx.put("src", "the only copy");
    fs::create_symlink(fx.path("src"), fx.path("alias"));
    give_to_test_user(fx.path("alias"));
    auto t = fx.connect();
    auto n = t->copy(fx.path("src"), fx.path(c.to));
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(n.ok()) << format_core_error(n.error());
      EXPECT_EQ(read_file(fx.path(c.to)), "the only copy");
    } else {
      EXPECT_FALSE(n.ok());
      std::string expected = c.error;
      for (const auto& [name, path] :
           {std::pair<std::string, std::string>{"{src}", fx.path("src")}, {"{to}", fx.path(c.to)}})
        for (std::size_t at = 0; (at = expected.find(name, at)) != std::string::npos; at += path.size())
          expected.replace(at, name.size(), path);
      if (!n.ok()) {
        EXPECT_EQ(format_core_error(n.error()), expected);
      }
    }
    EXPECT_EQ(read_file(fx.path("src")), "the only copy");
  }
}

// In a folder the connection has just made, a name it has not written holds
// no file, so its upload looks at no target; a name written before, a
// folder that existed, and anything after a rename or a command are looked
// at as always, so a replaced file keeps its mode.
TEST(SftpAtomicUpload, AFolderMadeJustNowNeedsNoLookAtTargetsItNeverHeld) {
  FilteredSftp server;
  SftpFixture& fx = server.fx;
  TempDir local;
  write_file(local / "src", "fresh bytes");
  fx.make_dir("old");
  auto t = fx.connect();
  ASSERT_TRUE(t->mkdir(fx.path("new")).ok());
  EXPECT_FALSE(t->mkdir(fx.path("old")).ok());
  auto up = [&](const std::string& rel) {
    auto n = t->upload((local / "src").string(), fx.path(rel), no_progress());
    EXPECT_TRUE(n.ok()) << rel << ": " << format_core_error(n.error());
    EXPECT_EQ(read_file(fx.path(rel)), "fresh bytes") << rel;
  };
  for (const char* rel : {"new/a", "new/b", "old/a"}) up(rel);
  ::chmod(fx.path("new/a").c_str(), 0750);  // as another client might
  up("new/a");
  ASSERT_TRUE(t->rename(fx.path("new/b"), fx.path("new/c")).ok());
  up("new/d");

  const std::string requests = server.control.requests();
  EXPECT_FALSE(contains_line(requests, "stat " + fx.path("new/b"))) << requests;
  EXPECT_TRUE(contains_line(requests, "stat " + fx.path("old/a"))) << requests;
  EXPECT_TRUE(contains_line(requests, "stat " + fx.path("new/a"))) << requests;  // the second upload
  EXPECT_TRUE(contains_line(requests, "stat " + fx.path("new/d"))) << requests;
  EXPECT_EQ(mode_of(fx.path("new/a")), 0750u);
  EXPECT_EQ(mode_of(fx.path("new/d")), 0644u);
  EXPECT_TRUE(part_files(fx.dir.path() / "new").empty());
}

}  // namespace
}  // namespace wendrel::test
