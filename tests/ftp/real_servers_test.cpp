// The FTP back end against real servers: vsftpd, proftpd and pure-ftpd on
// loopback, over plain FTP and explicit TLS. Started once for the program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ftp/connect_ftp.h"
#include "ftp/ftp_transport.h"
#include "support/file_bytes.h"
#include "support/ftp_fake.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "transport/local_file.h"

namespace fs = std::filesystem;

namespace wendrel {
namespace {

using test::FtpServer;
using test::FtpServerKind;

// The three server processes every suite here shares. A kind is turned into its server through
// get, so test parameters can be plain enum values made before any server runs.
struct Servers {
  std::unique_ptr<FtpServer> vsftpd, proftpd, pureftpd;
  // Dereferences the pointer without a check, so it may be called only between the environment's
  // SetUp and TearDown.
  FtpServer& get(FtpServerKind k) {
    switch (k) {
      case FtpServerKind::Vsftpd: return *vsftpd;
      case FtpServerKind::Proftpd: return *proftpd;
      case FtpServerKind::PureFtpd: return *pureftpd;
      case FtpServerKind::Inetutils:
      case FtpServerKind::Pyftpdlib:
      case FtpServerKind::Twisted: break;  // in their own suite
    }
    // Reached only for the three kinds that break out of the switch. No suite below is
    // instantiated with them; the return gives the function a value on every path.
    return *vsftpd;
  }
};
// Null while static initialisers run and again after TearDown. The INSTANTIATE lists below are
// evaluated outside that span, so they name kinds and never touch a server.
Servers* g_servers = nullptr;

// GoogleTest calls SetUp once before the first test and TearDown once after the last. All three
// servers start even when a filter picks tests of only one.
class ServersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_servers = new Servers;
    g_servers->vsftpd = std::make_unique<FtpServer>(FtpServerKind::Vsftpd);
    g_servers->proftpd = std::make_unique<FtpServer>(FtpServerKind::Proftpd);
    g_servers->pureftpd = std::make_unique<FtpServer>(FtpServerKind::PureFtpd);
  }
  void TearDown() override {
    delete g_servers;
    g_servers = nullptr;
  }
};
// Registration has to happen before RUN_ALL_TESTS, which the initialiser of a namespace-scope
// variable ensures. GoogleTest owns the environment from here on and deletes it, so kEnv must not
// be deleted.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

// Adds the test authority to those the client accepts. An FTPS connection made without these
// options is refused, as CertificateFromAnUntrustedAuthorityIsRefused shows; the plain FTP runs
// pass them too.
FtpConnectOptions trusting_test_ca() {
  FtpConnectOptions o;
  o.tls.extra_ca_file = test::test_ca().ca_cert.string();
  return o;
}

using test::random_bytes;

// A file on the server side, owned by the test user.
void put_remote(const fs::path& p, const std::string& bytes) {
  // The write creates the file as the user running the tests, so ownership can only be handed over
  // afterwards.
  test::write_file(p, bytes);
  ::chown(p.c_str(), test::test_user().uid, test::test_user().gid);
}

struct Param {
  FtpServerKind kind;
  ProtocolKind protocol;
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, and the names must
// differ within a suite. A server called a-b gives a_b_ftp and a_b_ftps for its two protocols.
std::string param_name(const ::testing::TestParamInfo<Param>& info) {
  std::string s = test::ftp_server_name(info.param.kind);
  s += info.param.protocol == ProtocolKind::Ftps ? "_ftps" : "_ftp";
  for (auto& c : s)
    if (c == '-') c = '_';
  return s;
}

// Each test gets its own control connection and its own empty folders on both sides, while the
// server behind them is shared. Tests may therefore use the same file names without meeting each
// other's files.
class RealFtp : public ::testing::TestWithParam<Param> {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so ftp() can dereference transport_
  // without a check.
  void SetUp() override {
    auto t = connect_ftp_with(server().config(GetParam().protocol), trusting_test_ca());
    ASSERT_TRUE(t.ok()) << format_core_error(t.error()) << "\n" << server().log();
    transport_ = std::move(t).value();
  }
  FtpServer& server() { return g_servers->get(GetParam().kind); }
  Transport& ftp() { return *transport_; }
  std::string remote(const std::string& name) const { return (remote_dir_.path() / name).string(); }

  // Members are destroyed in reverse order: the connection closes first, then the folders go, and
  // the watchdog goes last, so it also spans the clean-up.
  test::Watchdog watchdog_;
  test::UserDir remote_dir_;
  test::TempDir local_dir_{"wendrel-ftp-local"};
  std::unique_ptr<Transport> transport_;
};

TEST_P(RealFtp, UploadListDownloadKeepBytesSizesAndTimes) {
  // 1331207 bytes: large enough to travel in several pieces, and odd, so the last piece cannot
  // fill a buffer of even size.
  const std::string big = random_bytes(1300 * 1024 + 7, 1);
  test::write_file(local_dir_ / "big.bin", big);
  test::write_file(local_dir_ / "empty.bin", "");
  std::uint64_t last_done = 0, calls = 0;
  auto up =
      ftp().upload((local_dir_ / "big.bin").string(), remote("big.bin"), [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, big.size());
        // Strictly greater: each report must stand for new bytes, and since last_done starts at 0,
        // the first may not be a report of nothing.
        EXPECT_GT(done, last_done);
        last_done = done;
        ++calls;
        return true;
      });
  ASSERT_TRUE(up.ok()) << format_core_error(up.error());
  EXPECT_EQ(up.value(), big.size());
  EXPECT_EQ(last_done, big.size());
  // Three or more reports show that progress comes during the transfer and not as one call at its
  // end.
  EXPECT_GE(calls, 3u);
  EXPECT_EQ(test::read_file(remote_dir_.path() / "big.bin"), big);
  // With no bytes to send, the upload must still create the file, so its existence is checked
  // beside the count of 0.
  auto up_empty = ftp().upload_no_progress((local_dir_ / "empty.bin").string(), remote("empty.bin"));
  ASSERT_TRUE(up_empty.ok()) << format_core_error(up_empty.error());
  EXPECT_EQ(up_empty.value(), 0u);
  ASSERT_TRUE(fs::exists(remote_dir_.path() / "empty.bin"));

  // A known modification time on the server, to see it come back.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  // Set only after the upload, which would otherwise give the file the current time. UTIME_OMIT
  // leaves the access time as it is.
  ASSERT_EQ(::utimensat(AT_FDCWD, (remote_dir_.path() / "big.bin").c_str(), times, 0), 0);
  auto mk = ftp().mkdir(remote("sub"));
  ASSERT_TRUE(mk.ok()) << format_core_error(mk.error());

  auto entries = ftp().list(remote_dir_.str());
  ASSERT_TRUE(entries.ok()) << format_core_error(entries.error());
  std::map<std::string, FileEntry> by_name;
  for (const auto& e : entries.value()) by_name[e.name] = e;
  EXPECT_EQ(by_name.count("."), 0u);
  EXPECT_EQ(by_name.count(".."), 0u);
  // The count is asserted before the entry is read, because operator[] on a missing name would
  // insert a blank entry and the later checks would report misleading values.
  ASSERT_EQ(by_name.count("big.bin"), 1u);
  EXPECT_EQ(by_name["big.bin"].size, big.size());
  EXPECT_FALSE(by_name["big.bin"].is_dir);
  // 1600000000 lies 44800 seconds after midnight UTC, so where LIST gives only the day the
  // expected time is 1599955200.
  if (dynamic_cast<FtpTransport&>(ftp()).uses_mlsd())
    EXPECT_EQ(by_name["big.bin"].mtime, 1600000000);                          // MLSD: the exact UTC time
  else EXPECT_EQ(by_name["big.bin"].mtime, 1600000000 - 1600000000 % 86400);  // an old file: LIST shows the day
  ASSERT_EQ(by_name.count("sub"), 1u);
  EXPECT_TRUE(by_name["sub"].is_dir);
  ASSERT_EQ(by_name.count("empty.bin"), 1u);
  EXPECT_EQ(by_name["empty.bin"].size, 0u);

  auto down =
      ftp().download(remote("big.bin"), (local_dir_ / "copy.bin").string(), [&](std::uint64_t, std::uint64_t total) {
        EXPECT_EQ(total, big.size());
        return true;
      });
  ASSERT_TRUE(down.ok()) << format_core_error(down.error());
  EXPECT_EQ(down.value(), big.size());
  EXPECT_EQ(test::read_file(local_dir_ / "copy.bin"), big);
  struct stat st {};
  ASSERT_EQ(::stat((local_dir_ / "copy.bin").c_str(), &st), 0);
  // The local copy carries the server's time to the second. That holds also where LIST gave only
  // the day, so the time cannot have been taken from such a listing.
  EXPECT_EQ(st.st_mtime, 1600000000);

  auto down_empty = ftp().download_no_progress(remote("empty.bin"), (local_dir_ / "empty-copy.bin").string());
  ASSERT_TRUE(down_empty.ok()) << format_core_error(down_empty.error());
  EXPECT_EQ(down_empty.value(), 0u);
  EXPECT_TRUE(fs::exists(local_dir_ / "empty-copy.bin"));
}

TEST_P(RealFtp, ResumeContinuesBothWaysByteIdentical) {
  const std::string whole = random_bytes(700 * 1024 + 3, 2);
  test::write_file(local_dir_ / "whole.bin", whole);
  // The server holds the first 123457 of 716803 bytes, which leaves 593346 to send.
  put_remote(remote_dir_.path() / "part.bin", whole.substr(0, 123457));
  auto up =
      ftp().resume_upload((local_dir_ / "whole.bin").string(), remote("part.bin"), [](auto, auto) { return true; });
  ASSERT_TRUE(up.ok()) << format_core_error(up.error());
  // The result is the size of the finished file, not the number of bytes this call sent.
  EXPECT_EQ(up.value(), whole.size());
  EXPECT_EQ(test::read_file(remote_dir_.path() / "part.bin"), whole);

  // Nothing to continue on the server: the whole file goes up.
  auto fresh =
      ftp().resume_upload((local_dir_ / "whole.bin").string(), remote("fresh.bin"), [](auto, auto) { return true; });
  ASSERT_TRUE(fresh.ok()) << format_core_error(fresh.error());
  EXPECT_EQ(test::read_file(remote_dir_.path() / "fresh.bin"), whole);

  // The partial file kept beside the target is what a resume continues.
  test::write_file(local_dir_ / "down.bin", "an old file");
  // The target and the partial file hold different bytes on purpose: continuing from the 11 bytes
  // of "an old file" could not give the whole file, continuing from these 4000 can.
  test::write_file(LocalDownload::partial_name((local_dir_ / "down.bin").string()), whole.substr(0, 4000));
  std::uint64_t first_done = 0;
  auto down = ftp().resume_download(remote("part.bin"), (local_dir_ / "down.bin").string(), 999,
                                    [&](std::uint64_t done, std::uint64_t total) {
                                      // Zero serves as "not yet set". The first report counts the
                                      // 4000 bytes already kept plus the first new piece, so it
                                      // has to lie above 4000.
                                      if (!first_done) first_done = done;
                                      EXPECT_EQ(total, whole.size());
                                      return true;
                                    });
  ASSERT_TRUE(down.ok()) << format_core_error(down.error()) << server().log();
  EXPECT_EQ(down.value(), whole.size());
  EXPECT_GT(first_done, 4000u);
  EXPECT_EQ(test::read_file(local_dir_ / "down.bin"), whole);
}

TEST_P(RealFtp, FolderAndFileOperations) {
  put_remote(remote_dir_.path() / "a.txt", "alpha");
  ASSERT_TRUE(ftp().mkdir(remote("d")).ok());
  EXPECT_TRUE(fs::is_directory(remote_dir_.path() / "d"));
  auto again = ftp().mkdir(remote("d"));
  ASSERT_FALSE(again.ok());
  // A refusal by the server is a Protocol error whose payload carries the reply code, which is how
  // the caller can tell it from a lost connection.
  EXPECT_EQ(again.error().kind(), ErrorKind::Protocol);
  EXPECT_NE(again.error().payload().find("Invalid response: [550]"), std::string::npos) << again.error().payload();

  auto mv = ftp().rename(remote("a.txt"), remote("d/b.txt"));
  ASSERT_TRUE(mv.ok()) << format_core_error(mv.error());
  EXPECT_EQ(test::read_file(remote_dir_.path() / "d/b.txt"), "alpha");

  // The mode is given with the regular-file type bit (0100000) in front, as stat reports it. The
  // server must end up with 0640, and the mask 07777 below drops the type again before comparing.
  auto ch = ftp().chmod(remote("d/b.txt"), 0100640);
  ASSERT_TRUE(ch.ok()) << format_core_error(ch.error());
  struct stat st {};
  ASSERT_EQ(::stat((remote_dir_.path() / "d/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // The folder still holds b.txt, so the removal is refused. The same call succeeds once the file
  // is deleted, which shows that the content was the reason.
  auto not_empty = ftp().remove_dir(remote("d"));
  ASSERT_FALSE(not_empty.ok());
  EXPECT_EQ(not_empty.error().kind(), ErrorKind::Protocol);
  ASSERT_TRUE(ftp().remove_file(remote("d/b.txt")).ok());
  ASSERT_TRUE(ftp().remove_dir(remote("d")).ok());
  EXPECT_FALSE(fs::exists(remote_dir_.path() / "d"));
  EXPECT_TRUE(ftp().keepalive().ok());
}

TEST_P(RealFtp, DeclaresPermissionsAndBothResumesButNoExecOrServerCopy) {
  // The whole set is compared at once, so a change to a single flag fails here and not only in a
  // test that happens to use it.
  const TransportFeatures f = ftp().features();
  // The three servers offer "REST STREAM": an upload continues at an offset.
  // Names with line breaks cannot go into a command; a listing may hide links.
  EXPECT_EQ(f, (TransportFeatures{.chmod = true,
                                  .exec = false,
                                  .server_copy = false,
                                  .resume_download = true,
                                  .resume_upload = true,
                                  .rename_replaces = false,
                                  .resume_upload_at_offset = true,
                                  .line_break_names_refused = true,
                                  .listing_hides_links = true,
                                  .byte_names = true}));
  // Matches exec = false above: the call is answered with an error of its own kind, which differs
  // from the Protocol error of a server's refusal.
  EXPECT_EQ(ftp().exec("true").error().kind(), ErrorKind::NotImplemented);
}

// Each refused transfer must use up its own replies. One left unread would be taken as the answer
// to the next command, which the keepalive and the listing at the end would reveal.
TEST_P(RealFtp, RefusedTransfersAnswerAtOnceAndKeepTheConnectionInStep) {
  test::write_file(local_dir_ / "keep.txt", "precious");
  auto down =
      ftp().download(remote("missing.bin"), (local_dir_ / "keep.txt").string(), [](auto, auto) { return true; });
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().kind(), ErrorKind::Protocol);
  EXPECT_NE(down.error().payload().find("Invalid response: [550]"), std::string::npos) << down.error().payload();
  // The download goes to a temporary file: a refusal leaves the old one.
  EXPECT_EQ(test::read_file(local_dir_ / "keep.txt"), "precious");

  auto up =
      ftp().upload((local_dir_ / "keep.txt").string(), remote("no-such-folder/x.txt"), [](auto, auto) { return true; });
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().kind(), ErrorKind::Protocol);
  // The bracket is left open so that 550 and 553 both match, since servers differ in the code they
  // give for a folder that is not there.
  EXPECT_NE(up.error().payload().find("Invalid response: [55"), std::string::npos) << up.error().payload();

  EXPECT_TRUE(ftp().keepalive().ok());
  // A keepalive exercises only the control connection; the listing also needs a fresh data
  // connection after the two refusals.
  auto entries = ftp().list(remote_dir_.str());
  ASSERT_TRUE(entries.ok()) << format_core_error(entries.error());
}

TEST_P(RealFtp, AtomicUploadReplacesTheTargetAndLeavesNoTemporary) {
  put_remote(remote_dir_.path() / "t.txt", "old content");
  test::write_file(local_dir_ / "t.txt", "new content, longer");
  auto up = ftp().upload_no_progress((local_dir_ / "t.txt").string(), remote("t.txt"));
  ASSERT_TRUE(up.ok()) << format_core_error(up.error());
  EXPECT_EQ(test::read_file(remote_dir_.path() / "t.txt"), "new content, longer");
  // The folder is read from disk and not over FTP, so a leftover temporary cannot be missed
  // because a listing left it out.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(remote_dir_.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"t.txt"});

  // Without the temporary the target itself is written. The 6 bytes of "direct" replace 19, so a
  // target that was not cut to length would show the old tail.
  test::write_file(local_dir_ / "t.txt", "direct");
  up = ftp().upload_no_progress((local_dir_ / "t.txt").string(), remote("t.txt"),
                                TransferOptions{.atomic_uploads = false});
  ASSERT_TRUE(up.ok()) << format_core_error(up.error());
  EXPECT_EQ(test::read_file(remote_dir_.path() / "t.txt"), "direct");
}

// A cancel of a download that continued a kept partial file leaves no
// partial behind (nothing would claim it any more) and the old copy whole.
TEST_P(RealFtp, CancelledResumeKeepsNoPartialFile) {
  const std::string body = random_bytes(8 * 1024 * 1024, 4);
  put_remote(remote_dir_.path() / "big.bin", body);
  const std::string target = (local_dir_ / "big.bin").string();
  test::write_file(local_dir_ / "big.bin", "the old copy");
  // A kept partial of 1 MiB out of 8 MiB, so the resume has both something to continue and enough
  // left to be cancelled in.
  test::write_file(LocalDownload::partial_name(target), body.substr(0, 1 << 20));
  // Answering false from the very first report cancels the transfer; the error must then be
  // Cancelled and not a failure of the connection.
  auto down = ftp().resume_download(remote("big.bin"), target, 0, [](auto, auto) { return false; });
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(test::read_file(local_dir_ / "big.bin"), "the old copy");
  for (const auto& e : fs::directory_iterator(local_dir_.path()))
    EXPECT_EQ(e.path().filename().string().find(".wen-part."), std::string::npos) << e.path();
}

TEST_P(RealFtp, CancelledDownloadLeavesTheConnectionUsable) {
  put_remote(remote_dir_.path() / "big.bin", random_bytes(8 * 1024 * 1024, 3));
  test::write_file(local_dir_ / "big.bin", "the old copy");
  int pieces = 0;
  // The callback agrees to pieces 1 and 2 and refuses at 3, so the transfer stops with data
  // already written and, at 8 MiB, most of the file still to come.
  auto down =
      ftp().download(remote("big.bin"), (local_dir_ / "big.bin").string(), [&](auto, auto) { return ++pieces < 3; });
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().kind(), ErrorKind::Cancelled);
  // The download went to a temporary file: the old copy is whole, and the
  // temporary is gone.
  EXPECT_EQ(test::read_file(local_dir_ / "big.bin"), "the old copy");
  for (const auto& e : fs::directory_iterator(local_dir_.path()))
    EXPECT_EQ(e.path().filename().string().find(".wen-part."), std::string::npos) << e.path();
  // pure-ftpd over TLS sometimes never answers a transfer the client gave
  // up; the client then drops the connection (and would reconnect) rather
  // than wait for ever. Every other server keeps the connection in step.
  const bool may_drop = GetParam().kind == FtpServerKind::PureFtpd && GetParam().protocol == ProtocolKind::Ftps;
  // Asked before the next download, because after a cancel the connection is either in step or
  // gone. Only the pairing in may_drop may take the second way, and it goes on with a new
  // connection.
  auto ping = ftp().keepalive();
  if (may_drop && !ping.ok()) {
    auto t = connect_ftp_with(server().config(GetParam().protocol), trusting_test_ca());
    ASSERT_TRUE(t.ok()) << format_core_error(t.error());
    transport_ = std::move(t).value();
  } else {
    EXPECT_TRUE(ping.ok()) << format_core_error(ping.error());
  }
  auto again = ftp().download_no_progress(remote("big.bin"), (local_dir_ / "big.bin").string());
  ASSERT_TRUE(again.ok()) << format_core_error(again.error());
  EXPECT_EQ(test::read_file(local_dir_ / "big.bin"), test::read_file(remote_dir_.path() / "big.bin"));
}

// Ends, from this side, every loopback connection of this process except
// the one to control_port: the data connection of a transfer under way.
// Each is reset (SO_LINGER 0: what the kernel still holds unread is dropped,
// the server sees the reset) and its descriptor made, in the same step, a
// stream that has ended, so the next read answers end of stream however
// much the server had sent already. Answers how many there were.
int cut_data_connections(std::uint16_t control_port) {
  int cut = 0;
  // The numbers are gathered before anything is changed, because replacing descriptors while
  // /proc/self/fd is being read would alter the folder under the iterator.
  std::vector<int> sockets;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    try {
      sockets.push_back(std::stoi(e.path().filename().string()));
    } catch (const std::exception&) {
    }
  }
  for (const int fd : sockets) {
    struct stat st {};
    // The iterator's own descriptor was in the list and is closed by now, so fstat fails for it
    // and it is passed over, as are files and pipes.
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // Listening and unconnected sockets have no peer and fail here. Local sockets and IPv6
    // connections are dropped by the family check.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohl(peer.sin_addr.s_addr) != INADDR_LOOPBACK || ntohs(peer.sin_port) == control_port) continue;
    const linger reset{1, 0};
    int ended[2] = {-1, -1};
    // If either call fails, the descriptor stays in place and is not counted. Both come before
    // dup3, since the linger setting must already be on the socket when it is closed.
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ended) != 0)
      continue;
    ::close(ended[1]);  // the other end gone: reads answer end of stream
    // dup3 closes the old socket and puts the ended stream under the same number in one step. A
    // plain close would leave the client holding a dead number, which the next open could reuse.
    // The new descriptor is a duplicate, so ended[0] can be closed afterwards.
    if (::dup3(ended[0], fd, O_CLOEXEC) == fd) ++cut;
    ::close(ended[0]);
  }
  return cut;
}

// A download whose data connection ends part-way (for TLS: without the
// closure alert, with records the client may already hold unread) fails:
// nothing short is reported done or put in place, what arrived is kept for
// a resume, and the resume brings the whole file. The cut leaves the rest of
// the file unreadable, so the download cannot end whole.
TEST_P(RealFtp, ADownloadCutPartWayFailsAndItsResumeIsWhole) {
  const std::string body = random_bytes(8 * 1024 * 1024, 5);
  put_remote(remote_dir_.path() / "big.bin", body);
  const std::string target = (local_dir_ / "big.bin").string();
  test::write_file(target, "the old copy");
  int cut = 0;
  std::uint64_t at_cut = 0, last = 0;
  auto down = ftp().download(remote("big.bin"), target, [&](std::uint64_t done, std::uint64_t) {
    last = done;
    // The cut comes at the first report of 2097152 bytes or more. While cut is still 0 the search
    // is repeated at each later report; after a success it is not made again.
    if (cut == 0 && done >= body.size() / 4) {
      cut = cut_data_connections(server().port());
      at_cut = done;
    }
    return true;
  });
  // Checked first: if nothing was cut, the download may well have succeeded, and the next
  // assertion would then blame the wrong thing.
  ASSERT_GT(cut, 0) << "no data connection was found to cut";
  ASSERT_FALSE(down.ok()) << "a download cut after " << at_cut << " bytes was reported done with " << last;
  EXPECT_LT(last, body.size()) << "more arrived after the cut than the kernel and the TLS library can hold";
  // The callback agreed every time, so a Cancelled error would pass a lost connection off as the
  // user's wish.
  EXPECT_NE(down.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(test::read_file(target), "the old copy");
  const fs::path partial = LocalDownload::partial_name(target);
  // A partial file is not required, but one that exists must be shorter than the whole.
  if (fs::exists(partial)) {
    EXPECT_LT(fs::file_size(partial), body.size());
  }
  // The control connection may have gone with the cut on some servers.
  if (!ftp().keepalive().ok()) {
    auto t = connect_ftp_with(server().config(GetParam().protocol), trusting_test_ca());
    ASSERT_TRUE(t.ok()) << format_core_error(t.error());
    transport_ = std::move(t).value();
  }
  // If a partial file was kept there are bytes to continue from, otherwise everything has to come
  // again. The result must be the same either way.
  auto again = ftp().resume_download(remote("big.bin"), target, 0, [](auto, auto) { return true; });
  ASSERT_TRUE(again.ok()) << format_core_error(again.error());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB.
  EXPECT_TRUE(test::read_file(target) == body) << "the resumed download differs from the file";
  EXPECT_FALSE(fs::exists(partial));
}

INSTANTIATE_TEST_SUITE_P(Servers, RealFtp,
                         ::testing::Values(Param{FtpServerKind::Vsftpd, ProtocolKind::Ftp},
                                           Param{FtpServerKind::Vsftpd, ProtocolKind::Ftps},
                                           Param{FtpServerKind::Proftpd, ProtocolKind::Ftp},
                                           Param{FtpServerKind::Proftpd, ProtocolKind::Ftps},
                                           Param{FtpServerKind::PureFtpd, ProtocolKind::Ftp},
                                           Param{FtpServerKind::PureFtpd, ProtocolKind::Ftps}),
                         param_name);

// Holds no connection of its own: these tests are about connecting itself, and two of them must
// see every attempt over TLS fail.
class RealFtpLogin : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealFtpLogin, WrongPasswordIsAnAuthenticationFailure) {
  // The test authority is accepted here, so the TLS handshake succeeds and the password is the
  // only thing left to refuse.
  auto config = g_servers->get(GetParam()).config(ProtocolKind::Ftps);
  config.credential = credential::Password{"not the password"};
  auto t = connect_ftp_with(config, trusting_test_ca());
  ASSERT_FALSE(t.ok());
  // Auth and not Connection: the server was reached and answered 530, so the caller can tell a bad
  // password from a failed handshake.
  EXPECT_EQ(t.error().kind(), ErrorKind::Auth);
  EXPECT_NE(t.error().payload().find("Invalid response: [530]"), std::string::npos) << t.error().payload();
}

TEST_P(RealFtpLogin, CertificateForAnotherNameIsRefused) {
  test::FtpServerOptions wrong_name;
  wrong_name.wrong_name_certificate = true;
  // A server of its own, because the certificate is chosen when a server starts and the shared
  // ones must keep theirs for the other tests.
  FtpServer wrong(GetParam(), wrong_name);
  auto t = connect_ftp_with(wrong.config(ProtocolKind::Ftps), trusting_test_ca());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind(), ErrorKind::Connection);
  // rfind with position 0 matches only at the start, so this asks for a prefix and not for the
  // words somewhere in the text.
  EXPECT_EQ(t.error().payload().rfind("Secure error: ", 0), 0u) << t.error().payload();
  // The same server is fine over plain FTP: the refusal is the name check.
  EXPECT_TRUE(connect_ftp_with(wrong.config(ProtocolKind::Ftp), trusting_test_ca()).ok());
}

TEST_P(RealFtpLogin, CertificateFromAnUntrustedAuthorityIsRefused) {
  // connect_ftp is called without the extra authority, on the same shared server that RealFtp
  // reaches over TLS with it. That option is the only difference.
  auto t = connect_ftp(g_servers->get(GetParam()).config(ProtocolKind::Ftps));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind(), ErrorKind::Connection);
  EXPECT_NE(t.error().payload().find("Secure error: "), std::string::npos) << t.error().payload();
}

INSTANTIATE_TEST_SUITE_P(Servers, RealFtpLogin,
                         ::testing::Values(FtpServerKind::Vsftpd, FtpServerKind::Proftpd, FtpServerKind::PureFtpd),
                         [](const auto& p) {
                           // The same replacement as in param_name, but without a protocol suffix,
                           // since the parameter here is the server kind alone.
                           std::string s = test::ftp_server_name(p.param);
                           for (auto& c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

TEST(RealFtpAnonymous, AnonymousLoginListsThePublicFolder) {
  test::Watchdog watchdog;
  FtpServer& vsftpd = *g_servers->vsftpd;
  test::write_file(vsftpd.anonymous_root() / "readme.txt", "hello");
  auto config = vsftpd.config(ProtocolKind::Ftp);
  // A user name is set on purpose: with credential None the login must still be the anonymous one.
  config.user = "ignored";
  config.credential = credential::None{};
  auto t = connect_ftp(config);
  ASSERT_TRUE(t.ok()) << format_core_error(t.error()) << vsftpd.log();
  auto entries = t.value()->list("/");
  ASSERT_TRUE(entries.ok()) << format_core_error(entries.error());
  // Exactly one entry shows that "/" is the anonymous root and that "." and ".." are not listed.
  // It also means no other test may leave a file in that folder.
  ASSERT_EQ(entries.value().size(), 1u);
  EXPECT_EQ(entries.value()[0].name, "readme.txt");
}

}  // namespace
}  // namespace wendrel
