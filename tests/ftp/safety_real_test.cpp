// Data safety of the FTP back end against vsftpd, proftpd and pure-ftpd on
// loopback: atomic uploads keep the target's mode and never lose it, a
// folder is never uploaded over a file, listings name every file exactly,
// a missing folder never lists as empty, and listed times are UTC whatever
// the server's zone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ftp/connect_ftp.h"
#include "ftp/ftp_transport.h"
#include "support/ftp_fake.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace wendrel {
namespace {

using test::FtpServer;
using test::FtpServerKind;
using test::FtpServerOptions;

// One server of each kind for the whole program, made when first asked for.
FtpServer& shared_server(FtpServerKind kind) {
  // The map outlives each call, so a server keeps running until the program ends. For a kind not
  // asked for before, operator[] inserts a null pointer, which the next line replaces. Tests share
  // these servers, so one that needs special options builds its own instead.
  static std::map<FtpServerKind, std::unique_ptr<FtpServer>> servers;
  auto& s = servers[kind];
  if (!s) s = std::make_unique<FtpServer>(kind);
  return *s;
}

// A failed login is recorded as a test failure with the server's log and gives null. EXPECT does
// not stop the test, so callers must ASSERT on the pointer before using it.
std::unique_ptr<FtpTransport> open_ftp(const FtpServer& server) {
  FtpConnectOptions o;
  o.tls.extra_ca_file = test::test_ca().ca_cert.string();
  auto t = connect_ftp_with(server.config(ProtocolKind::Ftp), o);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : format_core_error(t.error())) << "\n" << server.log();
  if (!t.ok()) return nullptr;
  // The tests call last_list_unusable() and uses_mlsd() on the concrete type, so the pointer is
  // cast down. release() hands ownership over to the new unique_ptr.
  return std::unique_ptr<FtpTransport>(dynamic_cast<FtpTransport*>(t.value().release()));
}

// Writes straight to disk, not through FTP, so the starting state does not depend on the code
// under test. The mode is set last because chown may clear set-id bits, and chmod, unlike file
// creation, ignores the umask.
void put_remote(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
  test::write_file(p, bytes);
  ::chown(p.c_str(), test::test_user().uid, test::test_user().gid);
  ::chmod(p.c_str(), mode);
}

// The mask drops the file type bits: a regular file's 0100600 becomes 0600. If stat fails, the
// zeroed struct gives 0 along with the recorded failure.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Hidden names are included and subfolders are not entered, so comparing the whole set also
// reveals a temporary that an upload left behind.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string kind_name(const ::testing::TestParamInfo<FtpServerKind>& info) {
  std::string s = test::ftp_server_name(info.param);
  // gtest does not accept a dash in a parameter name, so "a-b" becomes "a_b".
  for (auto& c : s)
    if (c == '-') c = '_';
  return s;
}

class SafeFtp : public ::testing::TestWithParam<FtpServerKind> {
 protected:
  void SetUp() override {
    ftp_ = open_ftp(shared_server(GetParam()));
    // A fatal failure in SetUp makes gtest skip the test body, which is why the tests use ftp_
    // without checking it.
    ASSERT_TRUE(ftp_);
  }
  std::string remote(const std::string& name) const { return (remote_dir_.path() / name).string(); }
  std::string local(const std::string& name) const { return (local_dir_.path() / name).string(); }

  test::Watchdog watchdog_{20};
  test::UserDir remote_dir_;
  test::TempDir local_dir_{"wendrel-ftp-safe"};
  // Declared last and so destroyed first: the connection closes before the folders go, and the
  // watchdog still covers that.
  std::unique_ptr<FtpTransport> ftp_;
};

TEST_P(SafeFtp, AtomicUploadKeepsTheTargetsMode) {
  for (mode_t mode : {mode_t{0600}, mode_t{0751}}) {
    // The trace prints the mode in decimal: 0600 shows as 384 and 0751 as 489.
    SCOPED_TRACE(mode);
    put_remote(remote_dir_.path() / "t.sh", "old", mode);
    test::write_file(local_dir_ / "t.sh", "new content");
    auto up = ftp_->upload_no_progress(local("t.sh"), remote("t.sh"));
    ASSERT_TRUE(up.ok()) << format_core_error(up.error());
    EXPECT_EQ(test::read_file(remote_dir_.path() / "t.sh"), "new content");
    EXPECT_EQ(mode_of(remote_dir_.path() / "t.sh"), mode);
  }
  // Checked after both rounds: a temporary left by either one would be a second name here.
  EXPECT_EQ(names_in(remote_dir_.path()), std::set<std::string>{"t.sh"});
}

TEST_P(SafeFtp, AFolderIsNeverUploadedOverAFile) {
  put_remote(remote_dir_.path() / "f", "precious");
  fs::create_directory(local_dir_ / "folder");
  for (bool atomic : {false, true}) {
    SCOPED_TRACE(atomic);
    auto up = ftp_->upload_no_progress(local("folder"), remote("f"), TransferOptions{.atomic_uploads = atomic});
    ASSERT_FALSE(up.ok());
    // Io, not the Protocol kind that a server's refusal gives in the other tests.
    EXPECT_EQ(up.error().kind(), ErrorKind::Io);
    auto resumed = ftp_->resume_upload(local("folder"), remote("f"), [](auto, auto) { return true; });
    ASSERT_FALSE(resumed.ok());
    EXPECT_EQ(test::read_file(remote_dir_.path() / "f"), "precious");
  }
  EXPECT_EQ(names_in(remote_dir_.path()), std::set<std::string>{"f"});
  // The refused uploads must leave the control connection usable for the next command.
  EXPECT_TRUE(ftp_->keepalive().ok());
}

TEST_P(SafeFtp, AMissingFolderFailsToListAndIsReportedMissing) {
  fs::create_directory(remote_dir_.path() / "empty");
  ::chown((remote_dir_.path() / "empty").c_str(), test::test_user().uid, test::test_user().gid);
  auto missing = ftp_->list(remote("missing"));
  ASSERT_FALSE(missing.ok()) << "a missing folder must not list as empty";
  EXPECT_EQ(missing.error().kind(), ErrorKind::Protocol);
  // A permanent refusal: 550, or 501 from pyftpdlib's MLSD.
  EXPECT_NE(missing.error().payload().find("[5"), std::string::npos) << missing.error().payload();
  // The counterpart to the missing folder: an existing folder without entries is a success with an
  // empty list, so callers can tell the two apart.
  auto empty = ftp_->list(remote("empty"));
  ASSERT_TRUE(empty.ok()) << format_core_error(empty.error());
  EXPECT_TRUE(empty.value().empty());

  // Unlike list(), a missing folder is an ordinary answer here: the call succeeds with false, and
  // an error means that the check itself failed.
  auto gone = ftp_->folder_exists(remote("missing"));
  ASSERT_TRUE(gone.ok()) << format_core_error(gone.error());
  EXPECT_FALSE(gone.value());
  auto there = ftp_->folder_exists(remote("empty"));
  ASSERT_TRUE(there.ok()) << format_core_error(there.error());
  EXPECT_TRUE(there.value());
  // The checks come back to the working folder: the login folder lists as before.
  auto home_before = ftp_->list(test::test_user().home.string());
  ASSERT_TRUE(home_before.ok());
  EXPECT_TRUE(ftp_->keepalive().ok());
}

TEST_P(SafeFtp, ListingNamesEveryFileExactly) {
  // Blanks at either end are lost by a parser that trims or splits on whitespace, and servers may
  // leave dot files out of a listing. Each file contains its own name, so the download below shows
  // which file was really fetched.
  const std::set<std::string> names = {"  two leading blanks", "trailing blank ", "plain.txt", " one", ".hidden"};
  for (const auto& n : names) put_remote(remote_dir_.path() / n, n);
  auto listed = ftp_->list(remote_dir_.str());
  ASSERT_TRUE(listed.ok()) << format_core_error(listed.error());
  std::set<std::string> got;
  for (const auto& e : listed.value()) got.insert(e.name);
  EXPECT_EQ(got, names);
  EXPECT_EQ(ftp_->last_list_unusable(), 0u);
  // Sends a listed name back to the server: the leading blanks must survive in the command as well
  // as in the listing.
  auto down = ftp_->download_no_progress(remote("  two leading blanks"), local("x"));
  ASSERT_TRUE(down.ok()) << format_core_error(down.error());
  EXPECT_EQ(test::read_file(local_dir_ / "x"), "  two leading blanks");
}

INSTANTIATE_TEST_SUITE_P(Servers, SafeFtp,
                         ::testing::Values(FtpServerKind::Vsftpd, FtpServerKind::Proftpd, FtpServerKind::PureFtpd,
                                           FtpServerKind::Inetutils, FtpServerKind::Pyftpdlib),
                         kind_name);

// proftpd and pure-ftpd offer MLSD; their LIST would show the server's
// local time. (vsftpd with local times shows them in MDTM too, so no client
// can learn its zone; by default it shows UTC in both.)
class WestOfUtc : public SafeFtp {};

TEST_P(WestOfUtc, ListedTimesAreUtc) {
  FtpServerOptions west_zone;
  // In POSIX notation this is five hours behind UTC with no summer time. Local time mistaken for
  // UTC would be 18000 seconds off: 1600000000 would come back as 1599982000.
  west_zone.time_zone = "EST5";
  FtpServer west(GetParam(), west_zone);
  auto ftp = open_ftp(west);
  ASSERT_TRUE(ftp);
  // A recent file (LIST shows it with hours and minutes) and an old one.
  const std::int64_t recent = static_cast<std::int64_t>(std::time(nullptr)) - 7200;
  const std::int64_t old = 1600000000;
  for (auto [name, t] : {std::pair{"recent.txt", recent}, std::pair{"old.txt", old}}) {
    put_remote(remote_dir_.path() / name, "x");
    // UTIME_OMIT leaves the access time alone. This has to follow put_remote, since writing the
    // file sets its modification time to now.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (remote_dir_.path() / name).c_str(), times, 0), 0);
  }
  auto listed = ftp->list(remote_dir_.str());
  ASSERT_TRUE(listed.ok()) << format_core_error(listed.error());
  std::map<std::string, FileEntry> by_name;
  for (const auto& e : listed.value()) by_name[e.name] = e;
  ASSERT_TRUE(by_name["recent.txt"].mtime);
  ASSERT_TRUE(by_name["old.txt"].mtime);
  // Makes sure the times compared below came from MLSD and not from a LIST fallback.
  ASSERT_TRUE(ftp->uses_mlsd());
  EXPECT_EQ(*by_name["recent.txt"].mtime, recent);
  EXPECT_EQ(*by_name["old.txt"].mtime, old);
}

INSTANTIATE_TEST_SUITE_P(Servers, WestOfUtc, ::testing::Values(FtpServerKind::Proftpd, FtpServerKind::PureFtpd),
                         kind_name);

class RenameForbidden : public ::testing::TestWithParam<FtpServerKind> {};

// A server that allows deletes but no renames: the atomic upload fails,
// and the target and the uploaded temporary both stay.
TEST_P(RenameForbidden, AtomicUploadKeepsTheTargetAndTheTemporary) {
  test::Watchdog watchdog{20};
  FtpServerOptions no_rename;
  no_rename.deny_rename = true;
  // A server of its own, since the shared ones allow renames. It is declared before the
  // connection, which is therefore closed first.
  FtpServer server(GetParam(), no_rename);
  test::UserDir remote_dir;
  test::TempDir local_dir{"wendrel-ftp-norename"};
  put_remote(remote_dir.path() / "t.txt", "old content");
  test::write_file(local_dir / "t.txt", "new content");
  auto ftp = open_ftp(server);
  ASSERT_TRUE(ftp);
  auto up = ftp->upload_no_progress((local_dir / "t.txt").string(), (remote_dir.path() / "t.txt").string());
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().kind(), ErrorKind::Protocol);
  // The error has to tell the user that the upload was kept and under which name.
  EXPECT_NE(up.error().payload().find("kept as "), std::string::npos) << up.error().payload();
  EXPECT_EQ(test::read_file(remote_dir.path() / "t.txt"), "old content");
  auto names = names_in(remote_dir.path());
  // Fatal on purpose: with two names present, one is sure to remain after the erase, so begin()
  // can be dereferenced.
  ASSERT_EQ(names.size(), 2u);
  names.erase("t.txt");
  EXPECT_NE(names.begin()->find(".wen-part."), std::string::npos) << *names.begin();
  // The temporary must hold the whole upload, so the new content can still be recovered by hand.
  EXPECT_EQ(test::read_file(remote_dir.path() / *names.begin()), "new content");
}

INSTANTIATE_TEST_SUITE_P(Servers, RenameForbidden, ::testing::Values(FtpServerKind::Vsftpd, FtpServerKind::Proftpd),
                         kind_name);

}  // namespace
}  // namespace wendrel
