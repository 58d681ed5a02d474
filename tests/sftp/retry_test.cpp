// A transfer cut at any point and then retried ends with the old file whole
// or the new file whole, never a mix, and leaves no partial file that nobody
// owns. The link to the real sshd goes through the rig's TCP proxy, which
// cuts it before the first byte, in the middle of the file or at its end;
// the retry runs on a fresh connection with what the failed attempt claimed.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "ops/file_transfer.h"
#include "support/file_bytes.h"
#include "support/sftp_fixture.h"
#include "support/tcp_proxy.h"
#include "support/temp_dir.h"
#include "transport/local_file.h"

namespace fs = std::filesystem;

namespace wendrel {
namespace {

using test::random_bytes;
constexpr auto sha256 = test::sha256_hex;

// The names of transfer temporaries and kept partials in a folder.
std::vector<std::string> transfer_leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".wen-part.") != std::string::npos) found.push_back(name);
  }
  return found;
}

enum class Direction { Download, UploadAtomic, UploadInPlace };
enum class Cut { BeforeFirstByte, MidFile, AtEnd };

const char* name_of(Direction d) {
  return d == Direction::Download ? "download" : d == Direction::UploadAtomic ? "atomic upload" : "in-place upload";
}
const char* name_of(Cut c) { return c == Cut::BeforeFirstByte ? "before" : c == Cut::MidFile ? "mid" : "end"; }

class RetryLoop : public ::testing::TestWithParam<Direction> {
 protected:
  void TearDown() override { g_atomic_uploads = true; }

  test::SftpFixture fx;
  test::TcpProxy proxy{"127.0.0.1", fx.sshd.port()};
  test::TempDir local;
};

TEST_P(RetryLoop, EveryCutEndsWithTheOldFileOrTheNewFileWhole) {
  const Direction direction = GetParam();
  const bool upload = direction != Direction::Download;
  g_atomic_uploads = direction != Direction::UploadInPlace;
  // The retries share one direct connection; every first attempt has a
  // proxied one of its own, which the cut ends.
  auto retry_conn = fx.connect();
  const fs::path remote_dir = fx.dir.path();
  int resumed = 0;  // retries that continued what their first attempt left
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    std::mt19937 gen(seed * 7919 + static_cast<std::uint32_t>(direction));
    const std::size_t size = (600 << 10) + gen() % (1 << 20);
    const std::uint64_t cut_mid = 1 + gen() % (size - 1);
    for (const double old_ratio : {0.5, 1.0, 1.5}) {
      for (const Cut cut : {Cut::BeforeFirstByte, Cut::MidFile, Cut::AtEnd}) {
        SCOPED_TRACE(std::string(name_of(direction)) + " seed " + std::to_string(seed) + " old x" +
                     std::to_string(old_ratio) + " cut " + name_of(cut));
        const std::string fresh = random_bytes(size, seed * 3 + 1);
        const std::string old = random_bytes(static_cast<std::size_t>(size * old_ratio), seed * 3 + 2);
        const fs::path src_local = local.path() / "src.bin", dst_local = local.path() / "dst.bin";
        const std::string src_remote = fx.path("src.bin"), dst_remote = fx.path("dst.bin");
        if (upload) {
          test::write_file(src_local, fresh);
          fx.put("dst.bin", old);
        } else {
          fx.put("src.bin", fresh);
          test::write_file(dst_local, old);
        }
        const FileTransferJob first_job{upload, upload ? src_local.string() : dst_local.string(),
                                        upload ? dst_remote : src_remote, ""};
        auto read_target = [&] {
          return upload ? test::read_file(remote_dir / "dst.bin") : test::read_file(dst_local);
        };

        std::string claim;
        {
          auto conn = fx.connect(proxy.port());
          if (cut == Cut::BeforeFirstByte) proxy.cut_all();
          FileTransfer attempt(*conn, first_job);
          bool cut_done = cut == Cut::BeforeFirstByte;
          auto result = attempt.run([&](std::uint64_t done, std::uint64_t total) {
            const bool here = cut == Cut::MidFile ? done >= cut_mid : done >= total;
            if (!cut_done && here) {
              proxy.cut_all();
              cut_done = true;
            }
            return true;
          });
          if (!result) claim = attempt.claim_after_failure();
          // Until the retry, a download or an atomic upload has not touched
          // the old file unless it put the whole new one in its place.
          if (direction != Direction::UploadInPlace) {
            const std::string now = sha256(read_target());
            EXPECT_TRUE(now == sha256(old) || (result && now == sha256(fresh)));
          }
          // A partial file stays only with its claim.
          if (!upload && claim.empty()) {
            EXPECT_FALSE(fs::exists(LocalDownload::partial_name(dst_local.string())));
          }
          // What a dead connection could not remove, the next one clears.
          for (const ServerLeftover& l : conn->take_leftovers()) (void)clear_leftover(*retry_conn, l);
        }
        FileTransfer retry(*retry_conn, FileTransferJob{first_job.upload, first_job.local, first_job.remote, claim});
        if (retry.resumes()) ++resumed;
        auto again = retry.run([](std::uint64_t, std::uint64_t) { return true; });
        ASSERT_TRUE(again.ok()) << again.error().payload();
        EXPECT_EQ(sha256(read_target()), sha256(fresh));
        EXPECT_EQ(transfer_leftovers(local.path()), std::vector<std::string>{});
        EXPECT_EQ(transfer_leftovers(remote_dir), std::vector<std::string>{});
      }
    }
  }
  // The cuts left something to continue often enough; an atomic upload
  // never continues anything.
  if (direction == Direction::UploadAtomic) {
    EXPECT_EQ(resumed, 0);
  } else {
    EXPECT_GT(resumed, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, RetryLoop,
                         ::testing::Values(Direction::Download, Direction::UploadAtomic, Direction::UploadInPlace),
                         [](const auto& p) {
                           return std::string(p.param == Direction::Download       ? "Download"
                                              : p.param == Direction::UploadAtomic ? "AtomicUpload"
                                                                                   : "InPlaceUpload");
                         });

// A cleared row takes its download's partial file with it, and only that one.
TEST(ClearedRow, DropsOnlyThePartialItsClaimNames) {
  test::TempDir local;
  const std::string target = (local.path() / "f.bin").string();
  const std::string partial = LocalDownload::partial_name(target);
  test::write_file(partial, "kept by the failed attempt");
  const std::string claim = claim_for_partial(target);
  ASSERT_FALSE(claim.empty());
  // Continued (or replaced) since: no longer the claimed file.
  test::write_file(partial, "kept by the failed attempt, and more");
  drop_claimed_partial(target, claim);
  EXPECT_TRUE(fs::exists(partial));
  drop_claimed_partial(target, claim_for_upload(partial, 4));  // an upload's claim names no local partial
  EXPECT_TRUE(fs::exists(partial));
  drop_claimed_partial(target, claim_for_partial(target));
  EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
}  // namespace wendrel
