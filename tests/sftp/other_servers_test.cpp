// Atomic uploads against SFTP servers other than OpenSSH's own: Green End's
// gesftpserver behind sshd, and a paramiko server whose extension list
// lacks posix-rename@openssh.com (and that refuses to rename onto an
// existing name). Uploads onto symbolic links keep the link on every one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/paramiko_sftp.h"
#include "support/sftp_fixture.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

enum class Peer { OpenSsh, Gesftpserver, Paramiko };

std::string peer_name(const ::testing::TestParamInfo<Peer>& info) {
  switch (info.param) {
    case Peer::OpenSsh: return "openssh";
    case Peer::Gesftpserver: return "gesftpserver";
    case Peer::Paramiko: return "paramiko";
  }
  return "?";
}

// One server of each kind for the whole program, made when first asked for.
std::function<std::unique_ptr<SftpTransport>()> connector_for(Peer peer) {
  switch (peer) {
    case Peer::OpenSsh: {
      static SftpFixture fx;
      return [] { return fx.connect(); };
    }
    case Peer::Gesftpserver: {
      static SftpFixture fx([] {
        SshdOptions o = SftpFixture::quick_options();
        o.sftp_subsystem = "/usr/libexec/gesftpserver";
        return o;
      }());
      return [] { return fx.connect(); };
    }
    case Peer::Paramiko: {
      static ParamikoSftpServer server;
      return [] { return server.connect(); };
    }
  }
  return nullptr;
}

std::vector<std::string> part_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".wen-part.") != std::string::npos) out.push_back(e.path().string());
  return out;
}

// A file of the test user's, so the server may replace it.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
  give_to_test_user(p.parent_path());
}

void link(const fs::path& at, const std::string& to) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(to, at);
  give_to_test_user(at.parent_path());
}

ProgressFn no_progress() {
  return [](std::uint64_t, std::uint64_t) { return true; };
}

// The two ways an upload is written: one stream, or ranges put in place at
// the end (how large files go up over several connections).
enum class Way { Streamed, Ranged };

Result<std::uint64_t> upload(SftpTransport& t, Way way, const std::string& local, const std::string& remote) {
  if (way == Way::Streamed) return t.upload(local, remote, no_progress());
  auto up = t.begin_ranged_upload(remote);
  if (!up) return std::move(up).error();
  const auto size = fs::file_size(local);
  auto n = t.write_range(local, up->write_to, 0, size, no_progress());
  if (!n) return n;
  WENDREL_TRY(t.finish_ranged_upload(*up, std::nullopt));
  return n;
}

class OtherSftpServers : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override { connect_ = connector_for(GetParam()); }
  std::function<std::unique_ptr<SftpTransport>()> connect_;
  UserDir dir_;
  TempDir local_;
};

TEST_P(OtherSftpServers, AtomicUploadReplacesOrCreatesTheTargetAndLeavesNoTemporary) {
  write_file(local_ / "src", "new content");
  auto t = connect_();
  for (Way way : {Way::Streamed, Way::Ranged}) {
    SCOPED_TRACE(way == Way::Streamed ? "streamed" : "ranged");
    for (bool existed : {false, true}) {
      SCOPED_TRACE(existed ? "replacing a file" : "a new file");
      const fs::path target = dir_.path() / (std::string(existed ? "old" : "new") + std::to_string(int(way)));
      if (existed) put(target, "old content that is longer");
      auto n = upload(*t, way, (local_ / "src").string(), target.string());
      ASSERT_TRUE(n.ok()) << format_core_error(n.error());
      EXPECT_EQ(read_file(target), "new content");
      EXPECT_EQ(part_files(dir_.path()), std::vector<std::string>{});
    }
  }
}

// The link stays a link, and the file it names gets the new contents, put
// in place from a temporary beside it: a relative link, an absolute one,
// a link to a link, a link into another folder, and a link to nothing
// (which then names the new file).
TEST_P(OtherSftpServers, AtomicUploadOntoALinkReplacesTheFileItNamesAndKeepsTheLink) {
  write_file(local_ / "src", "setting = new");
  struct Case {
    const char* what;
    std::string link;         // relative to the folder
    std::string points_to;    // the link's text
    std::string second_link;  // "" or a second link the first one names, with its text below
    std::string second_to;
    std::string file;  // the file that must get the contents, relative to the folder
    bool file_existed;
  };
  const fs::path d = dir_.path();
  const Case cases[] = {
      {"relative link", "app.conf", "real.conf", "", "", "real.conf", true},
      {"absolute link", "abs.conf", (d / "abs-real.conf").string(), "", "", "abs-real.conf", true},
      {"link to a link", "outer.conf", "inner.conf", "inner.conf", "chain-real.conf", "chain-real.conf", true},
      {"link into another folder", "site/app.conf", "../conf/site.conf", "", "", "conf/site.conf", true},
      {"link to nothing", "dangling.conf", "created.conf", "", "", "created.conf", false},
  };
  auto t = connect_();
  for (Way way : {Way::Streamed, Way::Ranged}) {
    SCOPED_TRACE(way == Way::Streamed ? "streamed" : "ranged");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::error_code ec;
      fs::remove(d / c.link, ec);
      if (!c.second_link.empty()) fs::remove(d / c.second_link, ec);
      fs::remove(d / c.file, ec);
      if (c.file_existed) put(d / c.file, "setting = old");
      link(d / c.link, c.points_to);
      if (!c.second_link.empty()) link(d / c.second_link, c.second_to);
      auto n = upload(*t, way, (local_ / "src").string(), (d / c.link).string());
      ASSERT_TRUE(n.ok()) << format_core_error(n.error());
      EXPECT_TRUE(fs::is_symlink(d / c.link));
      EXPECT_EQ(fs::read_symlink(d / c.link).string(), c.points_to);
      if (!c.second_link.empty()) {
        EXPECT_TRUE(fs::is_symlink(d / c.second_link));
      }
      EXPECT_FALSE(fs::is_symlink(d / c.file));
      EXPECT_EQ(read_file(d / c.file), "setting = new");
      EXPECT_EQ(part_files(d), std::vector<std::string>{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, OtherSftpServers,
                         ::testing::Values(Peer::OpenSsh, Peer::Gesftpserver, Peer::Paramiko), peer_name);

}  // namespace
}  // namespace wendrel::test
