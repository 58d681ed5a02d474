// Single-call file operations, the keep-alive ping and remote commands
// against a real OpenSSH server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/sftp_fixture.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

TEST(SftpFileOps, EachOperationChangesTheServerOrSaysWhyNot) {
  SftpFixture fx;
  fx.put("f", "data");
  fx.put("full/x", "x");
  auto t = fx.connect();

  ASSERT_TRUE(t->mkdir(fx.path("made")).ok());
  EXPECT_EQ(mode_of(fx.path("made")) & 07777, 0755u & ~0022u);
  ASSERT_TRUE(t->chmod(fx.path("f"), 0600).ok());
  EXPECT_EQ(mode_of(fx.path("f")) & 07777, 0600u);
  ASSERT_TRUE(t->rename(fx.path("f"), fx.path("made/g")).ok());
  EXPECT_EQ(read_file(fx.path("made/g")), "data");
  ASSERT_TRUE(t->remove_file(fx.path("made/g")).ok());
  ASSERT_TRUE(t->remove_dir(fx.path("made")).ok());
  EXPECT_FALSE(fs::exists(fx.path("made")));

  const struct {
    const char* what;
    Status status;
    const char* text;
  } failures[] = {
      {"mkdir existing", t->mkdir(fx.path("full")), "protocol error: [SFTP(4)] failure"},
      {"remove missing", t->remove_file(fx.path("nope")), "protocol error: [SFTP(2)] no such file"},
      {"rmdir non-empty", t->remove_dir(fx.path("full")), "protocol error: [SFTP(4)] failure"},
      {"rename missing", t->rename(fx.path("nope"), fx.path("x")), "protocol error: [SFTP(2)] no such file"},
      {"chmod missing", t->chmod(fx.path("nope"), 0644), "protocol error: [SFTP(2)] no such file"},
      {"NUL in a path", t->mkdir(fx.path("a") + std::string(1, '\0') + "b"),
       "protocol error: [Session(-34)] provided data contained a nul byte and could not be used as as string"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    ASSERT_FALSE(f.status.ok());
    EXPECT_EQ(format_core_error(f.status.error()), f.text);
  }
  EXPECT_TRUE(fs::exists(fx.path("full/x")));
}

TEST(SftpKeepalive, SucceedsOnALiveConnectionAndFailsOnceTheServerIsGone) {
  SftpFixture fx;
  auto t = fx.connect();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t->keepalive().ok());
  // The server side of this very connection ends: the command's parent is
  // the sshd process serving the session.
  (void)t->exec("kill -KILL $PPID");
  Status st = t->keepalive();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::Protocol) << format_core_error(st.error());
}

TEST(SftpExec, ReturnsExitCodeAndBothStreams) {
  SftpFixture fx;
  auto t = fx.connect();
  const struct {
    const char* command;
    int exit_code;
    const char* out;
    const char* err;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"printf 'caf\\303\\251'", 0, "caf\xc3\xa9", ""},
      {"cat", 0, "", ""},  // reads its input, which ends at once
      {"true", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = t->exec(c.command);
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    EXPECT_EQ(r->exit_code, c.exit_code);
    EXPECT_EQ(r->stdout_text, c.out);
    EXPECT_EQ(r->stderr_text, c.err);
  }
}

TEST(SftpExec, LargeOutputOnBothStreamsAndInvalidUtf8) {
  SftpFixture fx;
  auto t = fx.connect();
  // 5 MiB on standard error before anything on standard output: more than
  // the channel's window, so both streams have to be read as data comes.
  auto big = t->exec("head -c 5242880 /dev/zero | tr '\\0' e >&2; head -c 5242880 /dev/zero | tr '\\0' o");
  ASSERT_TRUE(big.ok()) << format_core_error(big.error());
  EXPECT_EQ(big->stdout_text, std::string(5242880, 'o'));
  EXPECT_EQ(big->stderr_text, std::string(5242880, 'e'));

  for (const char* cmd : {"printf '\\377'", "printf '\\377' >&2"}) {
    SCOPED_TRACE(cmd);
    auto bad = t->exec(cmd);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(format_core_error(bad.error()), "io error: stream did not contain valid UTF-8");
  }
  auto after = t->exec("echo still");
  ASSERT_TRUE(after.ok()) << format_core_error(after.error());
  EXPECT_EQ(after->stdout_text, "still\n");
}

}  // namespace
}  // namespace wendrel::test
