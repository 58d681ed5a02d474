// The FTP back end against servers that behave unlike vsftpd, proftpd and
// pure-ftpd: inetutils ftpd (which forgets a restart point when any command
// comes between REST and RETR, and lists a missing folder as the error line
// of ls), pyftpdlib (whose MLSD shows a link to a folder as a folder, and
// which lists a name holding a carriage return as it is) and Twisted's FTP
// server (which reads no command behind a PASV until its data connection
// comes, and has no REST, APPE, STAT or MLSD), with vsftpd beside
// them. Started once for the program, plain FTP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "connect/connect.h"
#include "connect/reconnecting_transport.h"
#include "ftp/connect_ftp.h"
#include "ftp/ftp_transport.h"
#include "keepup/keep_up_batch.h"
#include "ops/sync.h"
#include "ops/tree_move.h"
#include "ops/tree_remove.h"
#include "ops/walkers.h"
#include "support/file_bytes.h"
#include "support/ftp_fake.h"
#include "support/ftp_proxy.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"
#include "support/tcp_proxy.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace wendrel {
namespace {

using test::FtpServer;
using test::FtpServerKind;

FtpServer& shared_server(FtpServerKind kind) {
  static std::map<FtpServerKind, std::unique_ptr<FtpServer>> servers;
  auto& s = servers[kind];
  if (!s) s = std::make_unique<FtpServer>(kind);
  return *s;
}

std::string kind_name(const ::testing::TestParamInfo<FtpServerKind>& info) {
  std::string s = test::ftp_server_name(info.param);
  for (auto& c : s)
    if (c == '-') c = '_';
  return s;
}

using test::random_bytes;

// Files and folders on the server side belong to the test user.
void own(const fs::path& p) { ::lchown(p.c_str(), test::test_user().uid, test::test_user().gid); }
void put_remote(const fs::path& p, const std::string& bytes) {
  test::write_file(p, bytes);
  own(p);
}
// One folder level, below a folder of the test user's.
void make_remote_dir(const fs::path& p) {
  fs::create_directory(p);
  own(p);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Every path below root, relative to it, links not followed.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), root).string());
  return out;
}

std::string text_of(const Status& s) { return s ? std::string() : format_core_error(s.error()); }

const TreeCallback kAnyEvent = [](const TreeEvent&) { return true; };

class OtherFtp : public ::testing::TestWithParam<FtpServerKind> {
 protected:
  void SetUp() override {
    auto t = connect_ftp(server().config(ProtocolKind::Ftp));
    ASSERT_TRUE(t.ok()) << format_core_error(t.error()) << "\n" << server().log();
    ftp_ = std::move(t).value();
  }
  FtpServer& server() { return shared_server(GetParam()); }
  std::string remote(const std::string& name) const { return (remote_dir_.path() / name).string(); }
  std::string local(const std::string& name) const { return (local_dir_.path() / name).string(); }

  test::Watchdog watchdog_{30};
  test::UserDir remote_dir_;
  test::TempDir local_dir_{"wendrel-ftp-other"};
  std::unique_ptr<Transport> ftp_;
};

// The partial file is continued at its end; the result is the remote file,
// byte for byte, and never the partial followed by the whole file.
// A server without REST refuses the resume, and the partial stays as it was.
TEST_P(OtherFtp, ResumedDownloadContinuesWhereThePartialEnds) {
  const std::string whole = random_bytes(900 * 1024 + 11, 7);
  put_remote(remote_dir_.path() / "big.bin", whole);
  for (std::size_t cut : {std::size_t{1}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    test::write_file(local_dir_ / "big.bin", whole.substr(0, cut));
    auto n = ftp_->resume_download(remote("big.bin"), local("big.bin"), 0, [](auto, auto) { return true; });
    if (GetParam() == FtpServerKind::Twisted) {
      ASSERT_FALSE(n.ok());
      EXPECT_NE(n.error().payload().find("[502]"), std::string::npos) << n.error().payload();
      EXPECT_TRUE(test::read_file(local_dir_ / "big.bin") == whole.substr(0, cut));
      EXPECT_TRUE(ftp_->keepalive().ok());
      continue;
    }
    ASSERT_TRUE(n.ok()) << format_core_error(n.error()) << "\n" << server().log();
    EXPECT_EQ(n.value(), whole.size());
    EXPECT_TRUE(test::read_file(local_dir_ / "big.bin") == whole);
  }
}

// A folder that is not there fails to list; a link to a folder lists what
// the folder holds; an empty folder lists as empty.
TEST_P(OtherFtp, AMissingFolderFailsAndALinkToAFolderListsItsEntries) {
  make_remote_dir(remote_dir_.path() / "real");
  put_remote(remote_dir_.path() / "real/inside.txt", "x");
  make_remote_dir(remote_dir_.path() / "empty");
  fs::create_symlink("real", remote_dir_.path() / "link");
  own(remote_dir_.path() / "link");

  auto missing = ftp_->list(remote("missing"));
  EXPECT_FALSE(missing.ok()) << "a missing folder listed as " << (missing.ok() ? missing->size() : 0) << " entries";
  auto empty = ftp_->list(remote("empty"));
  ASSERT_TRUE(empty.ok()) << format_core_error(empty.error());
  EXPECT_TRUE(empty->empty());
  auto linked = ftp_->list(remote("link"));
  ASSERT_TRUE(linked.ok()) << format_core_error(linked.error());
  std::set<std::string> names;
  for (const auto& e : *linked) names.insert(e.name);
  EXPECT_EQ(names, std::set<std::string>{"inside.txt"});
}

// The control connection is cut while the data still flows: the wrapper
// connects again, removes the first attempt's temporary and uploads again.
TEST_P(OtherFtp, ACutAtomicUploadLeavesNoTemporaryOnceTheWrapperReconnects) {
  test::TcpProxy proxy("127.0.0.1", server().port());
  ConnectConfig c = server().config(ProtocolKind::Ftp);
  c.port = proxy.port();
  auto wrapped = connect_with_reconnect(c, [](const ConnectConfig& cc) { return connect(cc); });
  ASSERT_TRUE(wrapped.ok()) << format_core_error(wrapped.error());
  const std::string content = random_bytes(3 * 1024 * 1024, 9);
  test::write_file(local_dir_ / "src", content);
  put_remote(remote_dir_.path() / "dst", "old");
  bool cut = false;
  auto n = (*wrapped)->upload(local("src"), remote("dst"), [&](std::uint64_t, std::uint64_t) {
    if (!cut) proxy.cut_all();
    cut = true;
    return true;
  });
  ASSERT_TRUE(n.ok()) << format_core_error(n.error());
  EXPECT_GE(proxy.connections_accepted(), 2);
  EXPECT_TRUE(test::read_file(remote_dir_.path() / "dst") == content);
  EXPECT_EQ(names_in(remote_dir_.path()), std::set<std::string>{"dst"});
}

// The connection lost at the rename of an atomic upload (at RNFR or RNTO,
// before the server sees it): the old file stays whole meanwhile, and the
// reconnecting wrapper removes the temporary once connected again and sends
// the upload again, so the server ends with the new file and nothing else.
TEST_P(OtherFtp, AConnectionLostAtTheRenameEndsWithTheNewFileAndNoTemporary) {
  const std::string content = random_bytes(300 * 1024, 10);
  test::write_file(local_dir_ / "src", content);
  for (const std::string verb : {"RNFR ", "RNTO "}) {
    SCOPED_TRACE(verb);
    put_remote(remote_dir_.path() / "dst", "old");
    test::FtpProxy proxy(server().port());
    ConnectConfig c = server().config(ProtocolKind::Ftp);
    c.port = proxy.port();
    auto wrapped = connect_with_reconnect(c, [](const ConnectConfig& cc) { return connect(cc); });
    ASSERT_TRUE(wrapped.ok()) << format_core_error(wrapped.error());
    std::thread cutter;
    std::atomic<bool> cut{false};
    proxy.on_command([&](const std::string& line) {
      if (cut || line.rfind(verb, 0) != 0) return;
      cut = true;
      // Cut from another thread (the proxy joins its own threads), and hold
      // the command back meanwhile so the server never gets it.
      cutter = std::thread([&proxy] { proxy.cut_all(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    auto n = (*wrapped)->upload(local("src"), remote("dst"), [](std::uint64_t, std::uint64_t) { return true; });
    if (cutter.joinable()) cutter.join();
    proxy.on_command(nullptr);
    ASSERT_TRUE(cut);
    ASSERT_TRUE(n.ok()) << format_core_error(n.error());
    EXPECT_TRUE(test::read_file(remote_dir_.path() / "dst") == content);
    EXPECT_EQ(names_in(remote_dir_.path()), std::set<std::string>{"dst"});
  }
}

// Deleting a tree removes a link inside it and never what the link names,
// also where the server shows the link as a plain folder.
TEST_P(OtherFtp, DeletingATreeNeverFollowsALinkToAFolder) {
  if (GetParam() == FtpServerKind::Twisted)
    GTEST_SKIP() << "Twisted lists a link to a folder as the folder and names the working folder by the path "
                    "entered, so nothing the client asks shows the link";
  make_remote_dir(remote_dir_.path() / "outside");
  make_remote_dir(remote_dir_.path() / "outside/deeper");
  put_remote(remote_dir_.path() / "outside/keep.txt", "precious");
  put_remote(remote_dir_.path() / "outside/deeper/keep2.txt", "precious too");
  make_remote_dir(remote_dir_.path() / "tree");
  make_remote_dir(remote_dir_.path() / "tree/sub");
  put_remote(remote_dir_.path() / "tree/sub/gone.txt", "bye");
  fs::create_symlink("../outside", remote_dir_.path() / "tree/to-outside");
  own(remote_dir_.path() / "tree/to-outside");
  fs::create_symlink((remote_dir_.path() / "outside").string(), remote_dir_.path() / "tree/sub/absolute");
  own(remote_dir_.path() / "tree/sub/absolute");

  auto removed = remove_remote_tree(*ftp_, remote("tree"));
  EXPECT_TRUE(test::read_file(remote_dir_.path() / "outside/keep.txt") == "precious");
  EXPECT_TRUE(test::read_file(remote_dir_.path() / "outside/deeper/keep2.txt") == "precious too");
  if (GetParam() == FtpServerKind::Inetutils) {
    // Its DELE looks at what a link names and, for a folder, sends rmdir to
    // the link, which fails: such a link cannot be removed over FTP there.
    ASSERT_FALSE(removed.ok());
    EXPECT_NE(removed.error().payload().find("Not a directory"), std::string::npos) << removed.error().payload();
    return;
  }
  ASSERT_TRUE(removed.ok()) << format_core_error(removed.error());
  EXPECT_FALSE(fs::exists(remote_dir_.path() / "tree"));
}

// An atomic upload onto a link gives the file the link names the new
// contents and keeps the link, where STAT shows the link as ls does.
TEST_P(OtherFtp, AtomicUploadOntoALinkReplacesTheFileItNamesAndKeepsTheLink) {
  if (GetParam() == FtpServerKind::Twisted)
    GTEST_SKIP() << "Twisted has no STAT or MLST and lists a link as the file it names, so the link cannot be seen";
  put_remote(remote_dir_.path() / "real.conf", "setting = old");
  fs::create_symlink("real.conf", remote_dir_.path() / "app.conf");
  own(remote_dir_.path() / "app.conf");
  test::write_file(local_dir_ / "app.conf", "setting = new");
  auto up = ftp_->upload_no_progress(local("app.conf"), remote("app.conf"));
  ASSERT_TRUE(up.ok()) << format_core_error(up.error());
  EXPECT_TRUE(fs::is_symlink(remote_dir_.path() / "app.conf"));
  EXPECT_EQ(test::read_file(remote_dir_.path() / "real.conf"), "setting = new");
  EXPECT_EQ(names_in(remote_dir_.path()), (std::set<std::string>{"app.conf", "real.conf"}));
}

// A link to a folder inside a folder that is copied, moved, synchronised or
// mirrored is never gone through, where the server's MLSD shows it as a
// folder too: nothing outside the moved folder is deleted, and a link to
// ".." never copies the tree above.
TEST_P(OtherFtp, WalksNeverGoThroughALinkToAFolder) {
  if (GetParam() == FtpServerKind::Twisted)
    GTEST_SKIP() << "Twisted lists a link to a folder as the folder and names the working folder by the path "
                    "given, so no listing or probe can tell the link";
  const fs::path root = remote_dir_.path();
  make_remote_dir(root / "outside");
  put_remote(root / "outside/precious.txt", "precious");
  make_remote_dir(root / "moved");
  put_remote(root / "moved/a.txt", "a");
  make_remote_dir(root / "moved/sub");
  put_remote(root / "moved/sub/b.txt", "b");
  for (const auto& [link, target] : {std::pair{"moved/link", "../outside"}, std::pair{"moved/up", ".."}}) {
    fs::create_symlink(target, root / link);
    own(root / link);
  }
  const std::set<std::string> copied{"a.txt", "sub", "sub/b.txt"};

  // The synchronisation's preview and copy.
  SyncPlan plan;
  ASSERT_TRUE(plan_sync(*ftp_, local("synced"), remote("moved"), SyncDirection::Download, {}, "", plan));
  std::set<std::string> items;
  for (const SyncItem& item : plan.items) items.insert(item.rel);
  EXPECT_EQ(items, (std::set<std::string>{"a.txt", "sub/b.txt"}));
  SyncCounters counters;
  const Status synced =
      sync_tree(*ftp_, local("synced"), remote("moved"), SyncDirection::Download, {}, kAnyEvent, counters);
  EXPECT_TRUE(synced.ok()) << text_of(synced);
  EXPECT_EQ(tree_of(local_dir_ / "synced"), copied);

  // The folder copy and a move's copy, then the move's clean-up.
  MoveRecord record;
  auto got = download_tree(*ftp_, remote("moved"), local("got"), {}, OverwriteMode::Overwrite, record.watch(kAnyEvent));
  EXPECT_TRUE(got.ok()) << format_core_error(got.error());
  EXPECT_EQ(tree_of(local_dir_ / "got"), copied);
  const MoveOutcome moved = finish_folder_move(*ftp_, record, false, local("got"), remote("moved"), {});
  EXPECT_EQ(moved.removed, 2u);
  EXPECT_EQ(test::read_file(root / "outside/precious.txt"), "precious");
  EXPECT_EQ(names_in(root / "moved"), (std::set<std::string>{"link", "up"}));

  // The mirror pass upward, where the local side has a real folder of the
  // link's name and the file is missing in it; keep-up's batch the same.
  fs::create_directories(local_dir_ / "mirror/link");
  fs::create_directories(local_dir_ / "mirror/up");
  ASSERT_TRUE(mirror_deletes(*ftp_, local("mirror"), remote("moved"), SyncDirection::Upload, {}, true))
      << "mirror upward";
  EXPECT_EQ(test::read_file(root / "outside/precious.txt"), "precious");
  app::BatchResult batch;
  app::apply_batch(*ftp_, {local("mirror"), remote("moved"), {}, true},
                   {local("mirror/link/precious.txt"), local("mirror/up/outside/precious.txt")}, batch);
  EXPECT_EQ(batch.deleted, std::vector<std::string>{});
  EXPECT_EQ(test::read_file(root / "outside/precious.txt"), "precious");
  EXPECT_TRUE(fs::is_symlink(root / "moved/link"));
}

// Names the server lists but cannot be sent back (a carriage return inside
// a name ends an FTP command line) are passed over by every walk, the rest
// is done, and each walk then fails naming them: a tree removal never sends
// RMD for a folder that still holds one.
TEST_P(OtherFtp, ANameThatCannotBeSentIsSkippedAndTheRestDone) {
  const fs::path root = remote_dir_.path();
  const std::string cr = "cr\rname.txt";
  make_remote_dir(root / "src");
  put_remote(root / "src/ok.txt", "ok");
  put_remote(root / "src" / cr, "cr");
  make_remote_dir(root / "src/sub");
  put_remote(root / "src/sub/z.txt", "z");
  auto listed = ftp_->list(remote("src"));
  ASSERT_TRUE(listed.ok()) << format_core_error(listed.error());
  if (std::none_of(listed->begin(), listed->end(), [&](const FileEntry& e) { return e.name == cr; }))
    GTEST_SKIP() << test::ftp_server_name(GetParam()) << " does not list the name as it is";
  const std::set<std::string> rest{"ok.txt", "sub", "sub/z.txt"};
  const auto names_it = [](const std::string& text) {
    return text.find("\u201ccr\\rname.txt\u201d holds a line break") != std::string::npos;
  };

  auto got = download_tree(*ftp_, remote("src"), local("walk"), {}, OverwriteMode::Overwrite, kAnyEvent);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(names_it(format_core_error(got.error()))) << format_core_error(got.error());
  EXPECT_EQ(tree_of(local_dir_ / "walk"), rest);

  SyncCounters counters;
  const Status run = sync_tree(*ftp_, local("sync"), remote("src"), SyncDirection::Download, {}, kAnyEvent, counters);
  EXPECT_TRUE(names_it(text_of(run))) << text_of(run);
  EXPECT_EQ(counters.copied, 2u);
  EXPECT_EQ(tree_of(local_dir_ / "sync"), rest);

  SyncPlan plan;
  const Status preview = plan_sync(*ftp_, local("plan"), remote("src"), SyncDirection::Download, {}, "", plan);
  EXPECT_TRUE(names_it(text_of(preview))) << text_of(preview);
  std::set<std::string> items;
  for (const SyncItem& item : plan.items) items.insert(item.rel);
  EXPECT_EQ(items, (std::set<std::string>{"ok.txt", "sub/z.txt"}));

  // Upward: a local name of the same kind stays here.
  test::write_file(local_dir_ / "walk" / cr, "cr");
  auto sent = upload_tree(*ftp_, local("walk"), remote("up"), {}, OverwriteMode::Overwrite, kAnyEvent);
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(names_it(format_core_error(sent.error()))) << format_core_error(sent.error());
  EXPECT_EQ(tree_of(root / "up"), rest);

  // The removal takes the rest and leaves the folder with the one name.
  const Status removed = remove_remote_tree(*ftp_, remote("src"));
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().reason(), ErrorReason::NotEmpty);
  EXPECT_TRUE(names_it(text_of(removed))) << text_of(removed);
  EXPECT_NE(text_of(removed).find(remote("src") + "\u201d was not removed"), std::string::npos) << text_of(removed);
  EXPECT_EQ(names_in(root / "src"), std::set<std::string>{cr});
}

// Replacing a file and then deleting files, on one control connection:
// every step gets its own reply. Twisted holds the commands behind a PASV
// until its data connection comes, so a command sent there is answered
// late, after the 550 of its data time-out, and every later reply would
// answer the command before.
TEST_P(OtherFtp, AnUploadOverAFileThenDeletesEachGetTheirOwnReply) {
  put_remote(remote_dir_.path() / "report.txt", "old report");
  put_remote(remote_dir_.path() / "one.txt", "1");
  put_remote(remote_dir_.path() / "two.txt", "2");
  test::write_file(local_dir_ / "report.txt", "new report");
  auto up = ftp_->upload_no_progress(local("report.txt"), remote("report.txt"));
  ASSERT_TRUE(up.ok()) << format_core_error(up.error()) << "\n" << server().log();
  EXPECT_EQ(up.value(), 10u);
  EXPECT_EQ(test::read_file(remote_dir_.path() / "report.txt"), "new report");

  struct Case {
    const char* name;
    bool there;
  };
  const Case cases[] = {{"one.txt", true}, {"two.txt", true}, {"missing-one.txt", false}, {"missing-two.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto removed = ftp_->remove_file(remote(c.name));
    EXPECT_EQ(removed.ok(), c.there) << (removed.ok() ? "removed" : format_core_error(removed.error()));
    if (!removed.ok()) {
      EXPECT_EQ(removed.error().reason(), ErrorReason::NotFound) << format_core_error(removed.error());
    }
    EXPECT_FALSE(fs::exists(remote_dir_.path() / c.name));
  }
  EXPECT_EQ(names_in(remote_dir_.path()), std::set<std::string>{"report.txt"});
  EXPECT_TRUE(ftp_->keepalive().ok());
}

INSTANTIATE_TEST_SUITE_P(Servers, OtherFtp,
                         ::testing::Values(FtpServerKind::Vsftpd, FtpServerKind::Inetutils, FtpServerKind::Pyftpdlib,
                                           FtpServerKind::Twisted),
                         kind_name);

}  // namespace
}  // namespace wendrel
