// An FTP transfer cut at any point and then retried ends with the old file
// whole or the new file whole, never a mix, and leaves no partial file that
// nobody owns. The control connection to the real server goes through the
// rig's FTP proxy, whose passive data connections have proxies of their own:
// a cut ends the data connection alone (the control connection lives on) or
// both, before the first byte, in the middle of the file or at its end.
// A resumed upload also meets the bytes the lost connection still delivers
// after the retry looked at the remote length.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ftp/connect_ftp.h"
#include "ftp/ftp_transport.h"
#include "ops/file_transfer.h"
#include "support/file_bytes.h"
#include "support/ftp_fake.h"
#include "support/ftp_proxy.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "transport/local_file.h"

namespace fs = std::filesystem;

namespace wendrel {
namespace {

using test::FtpServer;
using test::FtpServerKind;
using test::random_bytes;
constexpr auto sha256 = test::sha256_hex;

FtpServer& shared_server(FtpServerKind kind) {
  static std::map<FtpServerKind, std::unique_ptr<FtpServer>> servers;
  auto& s = servers[kind];
  if (!s) s = std::make_unique<FtpServer>(kind);
  return *s;
}

// A login to the server, through the proxy on proxy_port when given.
std::unique_ptr<Transport> open_ftp(const FtpServer& server, std::uint16_t proxy_port = 0) {
  ConnectConfig config = server.config(ProtocolKind::Ftp);
  if (proxy_port) config.port = proxy_port;
  auto t = connect_ftp_with(config, FtpConnectOptions{});
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : format_core_error(t.error())) << "\n" << server.log();
  if (!t.ok()) return nullptr;
  return std::move(t).value();
}

void put_remote(const fs::path& p, const std::string& bytes) {
  test::write_file(p, bytes);
  ::chown(p.c_str(), test::test_user().uid, test::test_user().gid);
}

// Writes bytes into an existing file at an offset, as the server's process
// of a lost connection does with what it still receives.
void write_at(const fs::path& p, std::uint64_t offset, const std::string& bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The names of transfer temporaries and kept partials in a folder.
std::vector<std::string> transfer_leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".wen-part.") != std::string::npos) found.push_back(name);
  }
  return found;
}

std::string kind_name(const ::testing::TestParamInfo<FtpServerKind>& info) {
  std::string s = test::ftp_server_name(info.param);
  for (auto& c : s)
    if (c == '-') c = '_';
  return s;
}

// A resumed in-place upload whose earlier connection still delivers bytes
// after the retry read the remote length (they land as the retry's command
// reaches the server). Every server here takes a restart point for STOR, so
// the retry writes at the offset it read and the file ends whole. (A server
// that can only append is the scripted suite's.) The retry continues only
// bytes of this file, read back: another writer's file is replaced whole.
class LateBytes : public ::testing::TestWithParam<FtpServerKind> {
 protected:
  test::Watchdog watchdog_{60};
  test::UserDir remote_dir_;
  test::TempDir local_dir_{"wendrel-ftp-late"};
};

TEST_P(LateBytes, AResumedUploadNeverEndsAsAMix) {
  const FtpServer& server = shared_server(GetParam());
  test::FtpProxy proxy(server.port());
  auto conn = open_ftp(server, proxy.port());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->features().resume_upload_at_offset) << "FEAT offers REST STREAM";
  const TransferOptions in_place{.atomic_uploads = false};

  const std::string fresh = random_bytes(1'000'003, 77);
  const fs::path src = local_dir_.path() / "src.bin", dst = remote_dir_.path() / "dst.bin";
  test::write_file(src, fresh);
  struct Case {
    const char* what;
    std::uint64_t landed;  // what the server holds when the retry looks
    std::uint64_t sent;    // what the earlier attempt had sent
    std::uint64_t late;    // bytes still arriving from the lost connection
    bool foreign = false;  // what the server holds is another writer's file
  };
  const Case cases[] = {
      {"part of what was sent is still on its way", 300'000, 400'000, 100'000},
      {"all that was counted is there, and a piece beyond it arrives", 300'000, 300'000, 65'536},
      {"nothing more arrives", 300'000, 300'000, 0},
      {"more than was counted is there", 300'000, 100'000, 0},
      {"another writer's file of the length sent is there", 300'000, 300'000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_remote(dst, c.foreign ? random_bytes(c.landed, 78) : fresh.substr(0, c.landed));
    const std::string claim = claim_for_upload(src.string(), c.sent);
    bool delivered = false;
    proxy.on_command([&](const std::string& line) {
      if (delivered || c.late == 0) return;
      if (line.rfind("STOR ", 0) == 0 || line.rfind("APPE ", 0) == 0) {
        write_at(dst, c.landed, fresh.substr(c.landed, c.late));
        delivered = true;
      }
    });
    FileTransfer retry(*conn, FileTransferJob{true, src.string(), dst.string(), claim, in_place});
    EXPECT_EQ(retry.resumes(), !c.foreign);
    auto r = retry.run([](std::uint64_t, std::uint64_t) { return true; });
    proxy.on_command(nullptr);
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    const std::string now = test::read_file(dst);
    EXPECT_EQ(now.size(), fresh.size());
    EXPECT_EQ(sha256(now), sha256(fresh));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, LateBytes,
                         ::testing::Values(FtpServerKind::Vsftpd, FtpServerKind::Proftpd, FtpServerKind::PureFtpd,
                                           FtpServerKind::Inetutils),
                         kind_name);

enum class Direction { Download, UploadAtomic, UploadInPlace };
enum class Cut { BeforeFirstByte, MidFile, AtEnd };

const char* name_of(Direction d) {
  return d == Direction::Download ? "download" : d == Direction::UploadAtomic ? "atomic upload" : "in-place upload";
}
const char* name_of(Cut c) { return c == Cut::BeforeFirstByte ? "before" : c == Cut::MidFile ? "mid" : "end"; }

class FtpRetryLoop : public ::testing::TestWithParam<Direction> {
 protected:
  test::Watchdog watchdog_{240};
  test::UserDir remote_dir_;
  test::TempDir local_dir_{"wendrel-ftp-retry"};
};

TEST_P(FtpRetryLoop, EveryCutEndsWithTheOldFileOrTheNewFileWhole) {
  const Direction direction = GetParam();
  const bool upload = direction != Direction::Download;
  const TransferOptions options{.atomic_uploads = direction != Direction::UploadInPlace};
  const FtpServer& server = shared_server(FtpServerKind::Vsftpd);
  test::FtpProxy proxy(server.port());
  // A retry after a cut of both connections runs on a direct connection of
  // its own; after a cut of the data connection alone, on the same one.
  auto direct = open_ftp(server);
  ASSERT_TRUE(direct);
  const fs::path remote_dir = remote_dir_.path();
  int resumed = 0;
  for (std::uint32_t seed = 0; seed < 3; ++seed) {
    std::mt19937 gen(seed * 7919 + static_cast<std::uint32_t>(direction));
    const std::size_t size = (600 << 10) + gen() % (1 << 20);
    const std::uint64_t cut_mid = 1 + gen() % (size - 1);
    for (const bool data_only : {true, false}) {
      for (const double old_ratio : {0.5, 1.0, 1.5}) {
        for (const Cut cut : {Cut::BeforeFirstByte, Cut::MidFile, Cut::AtEnd}) {
          SCOPED_TRACE(std::string(name_of(direction)) + " seed " + std::to_string(seed) +
                       (data_only ? " data cut" : " control and data cut") + " old x" + std::to_string(old_ratio) +
                       " cut " + name_of(cut));
          const std::string fresh = random_bytes(size, seed * 3 + 1);
          const std::string old = random_bytes(static_cast<std::size_t>(size * old_ratio), seed * 3 + 2);
          const fs::path src_local = local_dir_.path() / "src.bin", dst_local = local_dir_.path() / "dst.bin";
          const fs::path src_remote = remote_dir / "src.bin", dst_remote = remote_dir / "dst.bin";
          if (upload) {
            test::write_file(src_local, fresh);
            put_remote(dst_remote, old);
          } else {
            put_remote(src_remote, fresh);
            test::write_file(dst_local, old);
          }
          const FileTransferJob first_job{upload, upload ? src_local.string() : dst_local.string(),
                                          upload ? dst_remote.string() : src_remote.string(), "", options};
          auto read_target = [&] { return upload ? test::read_file(dst_remote) : test::read_file(dst_local); };

          auto conn = open_ftp(server, proxy.port());
          ASSERT_TRUE(conn);
          std::string claim;
          {
            auto cut_now = [&] { data_only ? proxy.cut_data() : proxy.cut_all(); };
            if (cut == Cut::BeforeFirstByte) {
              if (data_only) proxy.set_cut_new_data(true);
              else cut_now();
            }
            FileTransfer attempt(*conn, first_job);
            bool cut_done = cut == Cut::BeforeFirstByte;
            auto result = attempt.run([&](std::uint64_t done, std::uint64_t total) {
              const bool here = cut == Cut::MidFile ? done >= cut_mid : done >= total;
              if (!cut_done && here) {
                // FTP acknowledges no data: on a busy machine the server may
                // not have read a byte of the data connection yet when it is
                // cut, and then there is nothing to continue. An in-place
                // upload's cut waits (a bounded time) until the server holds
                // some of its bytes, so that retries can be seen to continue.
                if (direction == Direction::UploadInPlace) {
                  std::error_code ec;
                  for (int i = 0; i < 500 && fs::file_size(dst_remote, ec) == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                cut_now();
                cut_done = true;
              }
              return true;
            });
            proxy.set_cut_new_data(false);
            if (!result) claim = attempt.claim_after_failure();
            // Until the retry, a download or an atomic upload has not touched
            // the old file unless it put the whole new one in its place, and
            // a transfer reported done moved the whole file.
            const std::string now = sha256(read_target());
            if (direction != Direction::UploadInPlace) {
              EXPECT_TRUE(now == sha256(old) || (result && now == sha256(fresh)));
            }
            if (result) {
              EXPECT_EQ(now, sha256(fresh)) << "reported done";
            }
            if (!upload && claim.empty()) {
              EXPECT_FALSE(fs::exists(LocalDownload::partial_name(dst_local.string())));
            }
          }
          for (const ServerLeftover& l : conn->take_leftovers()) (void)clear_leftover(*direct, l);
          // A cut of the data connection alone costs the control connection
          // too when the server's reply to the abandoned transfer comes late
          // (a loaded machine): the client closes it rather than read the
          // next reply out of step. The retry then runs on a new connection,
          // as the reconnecting wrapper gives the user.
          if (data_only && !conn->keepalive().ok()) {
            conn = open_ftp(server, proxy.port());
            ASSERT_TRUE(conn);
          }
          Transport& again_on = data_only ? *conn : *direct;
          FileTransfer retry(again_on,
                             FileTransferJob{first_job.upload, first_job.local, first_job.remote, claim, options});
          if (retry.resumes()) ++resumed;
          auto again = retry.run([](std::uint64_t, std::uint64_t) { return true; });
          ASSERT_TRUE(again.ok()) << again.error().payload();
          EXPECT_EQ(sha256(read_target()), sha256(fresh));
          EXPECT_EQ(transfer_leftovers(local_dir_.path()), std::vector<std::string>{});
          EXPECT_EQ(transfer_leftovers(remote_dir), std::vector<std::string>{});
        }
      }
    }
  }
  // An atomic upload never continues anything; the others did at times.
  if (direction == Direction::UploadAtomic) {
    EXPECT_EQ(resumed, 0);
  } else {
    EXPECT_GT(resumed, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, FtpRetryLoop,
                         ::testing::Values(Direction::Download, Direction::UploadAtomic, Direction::UploadInPlace),
                         [](const auto& p) {
                           return std::string(p.param == Direction::Download       ? "Download"
                                              : p.param == Direction::UploadAtomic ? "AtomicUpload"
                                                                                   : "InPlaceUpload");
                         });

}  // namespace
}  // namespace wendrel
