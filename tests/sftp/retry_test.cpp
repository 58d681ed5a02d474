// A transfer cut at any point and then retried ends with the old file whole
// or the new file whole, never a mix, and leaves no partial file that nobody
// owns. The link to the real sshd goes through the rig's TCP proxy, which
// cuts it before the first byte, in the middle of the file or at its end;
// the retry runs on a fresh connection with what the failed attempt claimed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ops/file_transfer.h"
#include "ops/walkers.h"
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
  test::SftpFixture fx;
  test::TcpProxy proxy{"127.0.0.1", fx.sshd.port()};
  test::TempDir local;
};

TEST_P(RetryLoop, EveryCutEndsWithTheOldFileOrTheNewFileWhole) {
  const Direction direction = GetParam();
  const bool upload = direction != Direction::Download;
  const TransferOptions options{.atomic_uploads = direction != Direction::UploadInPlace};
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
                                        upload ? dst_remote : src_remote, "", options};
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
        FileTransfer retry(*retry_conn,
                           FileTransferJob{first_job.upload, first_job.local, first_job.remote, claim, options});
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
  const std::string claim = claim_for_partial(target, RemoteFileInfo{100, 1'700'000'000});
  ASSERT_FALSE(claim.empty());
  // Continued (or replaced) since: no longer the claimed file.
  test::write_file(partial, "kept by the failed attempt, and more");
  drop_claimed_partial(target, claim);
  EXPECT_TRUE(fs::exists(partial));
  drop_claimed_partial(target, claim_for_upload(partial, 4));  // an upload's claim names no local partial
  EXPECT_TRUE(fs::exists(partial));
  // A claim made before claims named the remote file names the partial too.
  const std::string unnamed = claim_for_partial(target, std::nullopt);
  EXPECT_EQ(std::count(unnamed.begin(), unnamed.end(), ' '), 3) << unnamed;
  drop_claimed_partial(target, unnamed);
  EXPECT_FALSE(fs::exists(partial));
}

// A cancelled retry that had continued a kept partial file leaves no partial
// file behind: nothing would claim it any more, and the old file stays whole.
TEST(CancelledResume, KeepsNoPartialAndTheOldFile) {
  test::SftpFixture fx;
  test::TempDir local;
  const std::string fresh = random_bytes(3 << 20, 11), old = random_bytes(1000, 12);
  fx.put("src.bin", fresh);
  const fs::path dst = local.path() / "dst.bin";
  test::write_file(dst, old);
  // What a cut-off attempt keeps: the first part of the file, and its claim.
  test::write_file(LocalDownload::partial_name(dst.string()), fresh.substr(0, 1 << 20));
  auto conn = fx.connect();
  const std::string claim = claim_for_partial(dst.string(), *conn->file_info(fx.path("src.bin")));
  FileTransfer retry(*conn, {false, dst.string(), fx.path("src.bin"), claim, {}});
  ASSERT_TRUE(retry.resumes());
  auto r = retry.run([](std::uint64_t, std::uint64_t) { return false; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(retry.claim_after_failure(), "");
  EXPECT_EQ(transfer_leftovers(local.path()), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(dst), old);
}

// A retry whose server can't be asked about the file its claim names (the
// link is gone) neither continues nor drops what the claim names: it fails
// with the link's error and hands the claim on, and the next retry, on a
// link that works, continues the kept bytes. Both directions.
TEST(UnreachableRetry, KeepsWhatItsClaimNamesForTheNextRetry) {
  test::SftpFixture fx;
  test::TempDir local;
  const std::string fresh = random_bytes(3 << 20, 21);
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "in-place upload" : "download");
    test::TcpProxy proxy{"127.0.0.1", fx.sshd.port()};
    const fs::path here = local.path() / (upload ? "up.bin" : "down.bin");
    const std::string there = fx.path(upload ? "up.bin" : "down.bin");
    auto direct = fx.connect();
    std::string claim;
    if (upload) {
      // What a cut in-place upload leaves: its first MiB on the server.
      test::write_file(here, fresh);
      fx.put("up.bin", fresh.substr(0, 1 << 20));
      claim = claim_for_upload(here.string(), 1 << 20);
    } else {
      fx.put("down.bin", fresh);
      test::write_file(LocalDownload::partial_name(here.string()), fresh.substr(0, 1 << 20));
      claim = claim_for_partial(here.string(), *direct->file_info(there));
    }
    ASSERT_FALSE(claim.empty());
    auto cut_off = fx.connect(proxy.port());
    proxy.cut_all();
    FileTransfer unreachable(*cut_off, {upload, here.string(), there, claim, {.atomic_uploads = false}});
    EXPECT_TRUE(unreachable.unchecked());
    auto failed = unreachable.run([](std::uint64_t, std::uint64_t) { return true; });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(unreachable.claim_after_failure(), claim);
    const std::string kept =
        upload ? test::read_file(there) : test::read_file(LocalDownload::partial_name(here.string()));
    EXPECT_EQ(sha256(kept), sha256(fresh.substr(0, 1 << 20))) << "what the claim names was not kept";

    FileTransfer retry(*direct,
                       {upload, here.string(), there, unreachable.claim_after_failure(), {.atomic_uploads = false}});
    EXPECT_TRUE(retry.resumes());
    EXPECT_EQ(retry.present(), std::uint64_t{1} << 20);
    auto r = retry.run([](std::uint64_t, std::uint64_t) { return true; });
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    EXPECT_EQ(sha256(test::read_file(upload ? fs::path(there) : here)), sha256(fresh));
  }
}

// A folder download cut in the middle of a file keeps no partial file:
// the folder's retry starts every file afresh, so nothing would claim it.
TEST(FolderWalk, ACutDownloadKeepsNoPartialFile) {
  test::SftpFixture fx;
  test::TcpProxy proxy{"127.0.0.1", fx.sshd.port()};
  test::TempDir local;
  fx.make_dir("tree");
  fx.put("tree/a.bin", random_bytes(3 << 20, 31));
  const fs::path into = local.path() / "tree";
  fs::create_directory(into);
  test::write_file(into / "a.bin", "the old copy");
  auto conn = fx.connect(proxy.port());
  bool cut = false;
  auto r = download_tree(*conn, fx.path("tree"), into.string(), {}, OverwriteMode::Overwrite, [&](const TreeEvent& e) {
    if (std::holds_alternative<tree_event::Bytes>(e) && !cut) {
      proxy.cut_all();
      cut = true;
    }
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(cut);
  EXPECT_EQ(transfer_leftovers(into), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(into / "a.bin"), "the old copy");
}

// A process that ends mid-download (killed here) leaves its temporary, which
// only it could have removed. The claim its row kept from the start owns it:
// the row's retry starts afresh and removes it, clearing the row removes it,
// and without any row the next download of the same file removes it. The
// temporaries of a running download, and of a process still alive, stay.
enum class Owner { RetryOfTheRow, ClearingTheRow, NextDownload };

class ProcessEnd : public ::testing::TestWithParam<Owner> {};

TEST_P(ProcessEnd, LeavesNoTemporaryWithoutAnOwner) {
  test::SftpFixture fx;
  test::TempDir local;
  const std::string fresh = random_bytes(4 << 20, 21), old = random_bytes(5000, 22);
  fx.put("src.bin", fresh);
  const fs::path dst = local.path() / "dst.bin";
  test::write_file(dst, old);
  // Someone else's: a live process's temporary of the same file.
  const fs::path alive = local.path() / (".dst.bin.wen-part." + std::to_string(::getppid()) + ".7");
  test::write_file(alive, "a live download");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child downloads, tells the claim its row would keep once the first
    // block is on the disk, and waits there to be killed.
    ::close(ready[0]);
    try {
      auto conn = fx.connect();
      (void)conn->download(fx.path("src.bin"), dst.string(), [&](std::uint64_t, std::uint64_t) {
        const std::string claim = claim_for_running_download();
        (void)!::write(ready[1], claim.data(), claim.size());
        for (int i = 0; i < 600; ++i) ::sleep(1);
        return false;
      });
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(ready[1]);
  char buf[64] = {};
  const ssize_t got = ::read(ready[0], buf, sizeof buf - 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(got, 0) << "the child did not start its download";
  const std::string claim(buf, static_cast<std::size_t>(got));
  EXPECT_EQ(claim, "t " + std::to_string(child));
  const std::string prefix = ".dst.bin.wen-part." + std::to_string(child) + ".";
  const auto before = transfer_leftovers(local.path());
  ASSERT_EQ(before.size(), 2u);
  EXPECT_TRUE(before[0].rfind(prefix, 0) == 0 || before[1].rfind(prefix, 0) == 0);
  EXPECT_EQ(test::read_file(dst), old);

  auto conn = fx.connect();
  std::string expect = old;
  switch (GetParam()) {
    case Owner::RetryOfTheRow: {
      FileTransfer retry(*conn, {false, dst.string(), fx.path("src.bin"), claim, {}});
      EXPECT_FALSE(retry.resumes());
      bool checked = false;
      auto r = retry.run([&](std::uint64_t, std::uint64_t) {
        // The retry's start took the ended process's temporary; a sweep while
        // this download runs leaves its own alone.
        if (!checked) {
          EXPECT_EQ(transfer_leftovers(local.path()).size(), 2u);
          drop_claimed_partial(dst.string(), claim_for_running_download());
          remove_orphan_download_temps(dst.string());
          EXPECT_EQ(transfer_leftovers(local.path()).size(), 2u);
          checked = true;
        }
        return true;
      });
      ASSERT_TRUE(r.ok()) << r.error().payload();
      expect = fresh;
      break;
    }
    case Owner::ClearingTheRow: drop_claimed_partial(dst.string(), claim); break;
    case Owner::NextDownload: {
      auto r = conn->download(fx.path("src.bin"), dst.string(), [](std::uint64_t, std::uint64_t) { return true; });
      ASSERT_TRUE(r.ok()) << r.error().payload();
      expect = fresh;
      break;
    }
  }
  EXPECT_EQ(transfer_leftovers(local.path()), std::vector<std::string>{alive.filename().string()});
  EXPECT_EQ(sha256(test::read_file(dst)), sha256(expect));
}

INSTANTIATE_TEST_SUITE_P(Owners, ProcessEnd,
                         ::testing::Values(Owner::RetryOfTheRow, Owner::ClearingTheRow, Owner::NextDownload),
                         [](const auto& p) {
                           return std::string(p.param == Owner::RetryOfTheRow    ? "RetryOfTheRow"
                                              : p.param == Owner::ClearingTheRow ? "ClearingTheRow"
                                                                                 : "NextDownload");
                         });

}  // namespace
}  // namespace wendrel
