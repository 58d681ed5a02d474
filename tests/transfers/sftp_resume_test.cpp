// Resuming transfers that a broken connection cut half-way: the rig's TCP
// proxy in front of sshd cuts the worker's connection (and refuses the
// reconnect) in the middle of a download and of an upload; a job queued
// with resume and the failure's "partial" continues at the partial length and
// ends byte-identical. A retry that hands back no such claim starts afresh,
// whatever lies at the target.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "ops/file_transfer.h"
#include "prefs/prefs.h"
#include "support/tcp_proxy.h"
#include "transfers/sftp_rig.h"
#include "transport/local_file.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using xfer_test::pattern_bytes;
using xfer_test::sha256_hex;

// The preference as the user sets it; the worker reads it as each job starts.
void set_atomic_uploads(bool on) {
  Prefs p;
  p.atomic_uploads = on;
  apply_prefs(p);
}

class SftpResume : public xfer_test::SftpCutQueue {
 protected:
  void TearDown() override {
    SftpQueue::TearDown();
    apply_prefs(Prefs{});
  }

  // Resumes with the failure's claim; answers the first byte count the
  // resumed job reported.
  std::uint64_t resume(std::uint32_t s, bool upload, const std::string& local_file, const std::string& remote_file,
                       const json& failed) {
    EXPECT_TRUE(failed.contains("partial")) << failed.dump();
    const auto id =
        enqueue(s, upload, false, "resumed", local_file, remote_file, nullptr, true, failed.value("partial", ""));
    EXPECT_EQ(wait_outcome(s, id).value("event", ""), "done");
    for (auto& e : events_of(s, id))
      if (e["event"] == "progress") return e["done"].get<std::uint64_t>();
    return 0;
  }
};

TEST_F(SftpResume, ACutDownloadContinuesAtItsPartialLength) {
  const std::uint32_t s = open(proxy.port());
  // Bigger than what can already be on its way when the job is held: the
  // pacing holds what the program takes, but the server keeps sending up to
  // the channel window (2 MiB) plus the sockets' buffers, and a 4 MiB file
  // could arrive whole before the cut, ending "done" under load.
  const std::uint64_t size = 16 << 20;
  const std::string body = pattern_bytes(size, 3);
  fx.put("big.bin", body);
  const json failed = cut_half_way(s, false, local_path("big.bin"), fx.path("big.bin"), size, 4000);
  // What arrived is kept beside the target, which isn't there yet.
  EXPECT_FALSE(fs::exists(local_path("big.bin")));
  const std::uint64_t partial = fs::file_size(LocalDownload::partial_name(local_path("big.bin")));
  EXPECT_GE(partial, size / 2);
  EXPECT_LT(partial, size);
  const std::uint64_t first = resume(s, false, local_path("big.bin"), fx.path("big.bin"), failed);
  EXPECT_GT(first, partial);
  EXPECT_LE(first, partial + 524'288);
  EXPECT_EQ(sha256_hex(read_local("big.bin")), sha256_hex(body));
}

// A retry while the server can't be reached gets its row (started, then
// failed with why), keeps the partial its claim names and hands the claim
// back, so the retry after it, once the server answers, still continues.
TEST_F(SftpResume, ARetryWhileTheServerCannotBeReachedKeepsItsClaim) {
  const std::uint32_t s = open(proxy.port());
  const std::uint64_t size = 16 << 20;
  const std::string body = pattern_bytes(size, 5);
  fx.put("far.bin", body);
  const json failed = cut_half_way(s, false, local_path("far.bin"), fx.path("far.bin"), size, 4000);
  ASSERT_TRUE(failed.contains("partial")) << failed.dump();
  const std::string claim = failed["partial"].get<std::string>();
  const std::string partial = LocalDownload::partial_name(local_path("far.bin"));
  const std::uint64_t kept = fs::file_size(partial);

  proxy.set_mode(test::TcpProxy::Mode::Refuse);
  const auto id = enqueue(s, false, false, "far.bin", local_path("far.bin"), fx.path("far.bin"), nullptr, true, claim);
  const json again = wait_outcome(s, id);
  proxy.set_mode(test::TcpProxy::Mode::Pass);
  EXPECT_EQ(again.value("event", ""), "failed") << again.dump();
  EXPECT_EQ(again.value("partial", ""), claim);
  std::vector<std::string> kinds;
  for (auto& e : events_of(s, id)) kinds.push_back(e["event"].get<std::string>());
  EXPECT_EQ(kinds, (std::vector<std::string>{"started", "failed"})) << "the row is made by its started event";
  EXPECT_EQ(fs::file_size(partial), kept);

  const std::uint64_t first = resume(s, false, local_path("far.bin"), fx.path("far.bin"), again);
  EXPECT_GT(first, kept);
  EXPECT_EQ(sha256_hex(read_local("far.bin")), sha256_hex(body));
}

TEST_F(SftpResume, ACutUploadContinuesAtTheServersPartialLength) {
  set_atomic_uploads(false);  // a resumable upload writes the target itself
  const std::uint32_t s = open(proxy.port());
  const std::uint64_t size = 4 << 20;
  const std::string body = pattern_bytes(size, 4);
  put_local("up.bin", body);
  fx.make_dir("in");
  const json failed = cut_half_way(s, true, local_path("up.bin"), fx.path("in/up.bin"), size);
  // The server may still write what it had received when the line broke.
  std::uint64_t partial = fs::file_size(fx.dir.path() / "in/up.bin");
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t now = fs::file_size(fx.dir.path() / "in/up.bin");
    if (now == partial && i >= 3) break;
    partial = now;
  }
  EXPECT_GE(partial, size / 2);
  EXPECT_LT(partial, size);
  const std::uint64_t first = resume(s, true, local_path("up.bin"), fx.path("in/up.bin"), failed);
  EXPECT_GT(first, partial);
  EXPECT_LE(first, partial + 524'288);
  EXPECT_EQ(sha256_hex(read_remote("in/up.bin")), sha256_hex(body));
}

// The remote file's modification time, set behind the server's back.
void set_mtime(const fs::path& p, std::int64_t sec) {
  const struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A cut download's claim continues its kept partial only while the server
// holds the file its bytes came from. A file replaced meanwhile, whatever
// its length, is downloaded afresh: the job ends "done" only with the new
// file whole, never with the old file's first part and the new one's tail.
TEST_F(SftpResume, ARetryContinuesACutDownloadOnlyOfTheSameRemoteFile) {
  const std::uint32_t s = open(proxy.port());
  const std::uint64_t size = 16 << 20;  // see ACutDownloadContinuesAtItsPartialLength
  constexpr std::int64_t kTime = 1'700'000'000;
  struct Case {
    const char* what;
    std::uint64_t replaced_by;  // the length of the file put in its place; 0: none
  };
  const Case cases[] = {{"the same file", 0},
                        {"replaced by a file of the same length", size},
                        {"replaced by a longer file", size + (1 << 20)},
                        {"replaced by a shorter file", size - (3 << 20)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = pattern_bytes(size, 5);
    fx.put("six.bin", body);
    set_mtime(fx.dir.path() / "six.bin", kTime);
    fs::remove(local_path("six.bin"));
    const json failed = cut_half_way(s, false, local_path("six.bin"), fx.path("six.bin"), size, 4000);
    const std::string partial = LocalDownload::partial_name(local_path("six.bin"));
    ASSERT_TRUE(fs::exists(partial));
    const std::uint64_t kept = fs::file_size(partial);
    std::string now = body;
    if (c.replaced_by != 0) {
      now = pattern_bytes(c.replaced_by, 6);
      fx.put("six.bin", now);
      set_mtime(fx.dir.path() / "six.bin", kTime + 3600);
    }
    const std::uint64_t first = resume(s, false, local_path("six.bin"), fx.path("six.bin"), failed);
    if (c.replaced_by == 0) {
      EXPECT_GT(first, kept);
    } else {
      EXPECT_LE(first, 524'288u) << "started afresh";
    }
    EXPECT_EQ(sha256_hex(read_local("six.bin")), sha256_hex(now));
    EXPECT_FALSE(fs::exists(partial));
  }
}

// A cut in-place upload's claim continues the server's file only when what
// it holds came from this file: read back, the bytes before the resume point
// (and any past what the attempt counted) are this file's. Another writer's
// file, of the same length or shorter, is replaced whole; a server that
// holds more than the claim counted (the writes in flight when the line
// broke) is continued where it ends.
TEST_F(SftpResume, ARetryContinuesACutUploadOnlyOfThisFilesBytes) {
  set_atomic_uploads(false);
  const std::uint32_t s = open(proxy.port());
  const std::uint64_t size = 4 << 20;
  const std::string body = pattern_bytes(size, 7);
  put_local("up7.bin", body);
  fx.make_dir("in7");
  enum class After { Nothing, SameLengthElsewhere, ShorterElsewhere, ClaimCountsLess };
  struct Case {
    const char* what;
    After after;
  };
  const Case cases[] = {{"nobody touched it", After::Nothing},
                        {"another writer put a file of the same length", After::SameLengthElsewhere},
                        {"another writer put a shorter file", After::ShorterElsewhere},
                        {"the server holds more than the claim counted", After::ClaimCountsLess}};
  const fs::path on_server = fx.dir.path() / "in7/up7.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(on_server);
    json failed = cut_half_way(s, true, local_path("up7.bin"), fx.path("in7/up7.bin"), size);
    // The server may still write what it had received when the line broke.
    std::uint64_t held = fs::file_size(on_server);
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::uint64_t now = fs::file_size(on_server);
      if (now == held && i >= 3) break;
      held = now;
    }
    ASSERT_GE(held, size / 4);
    ASSERT_LT(held, size);
    bool continues = c.after == After::Nothing || c.after == After::ClaimCountsLess;
    if (c.after == After::SameLengthElsewhere) test::write_file(on_server, pattern_bytes(held, 8));
    if (c.after == After::ShorterElsewhere) test::write_file(on_server, pattern_bytes(held / 2, 8));
    // What the runs saw: the claim counts 600 KB less than the
    // server holds.
    if (c.after == After::ClaimCountsLess) failed["partial"] = claim_for_upload(local_path("up7.bin"), held - 600'000);
    const std::uint64_t first = resume(s, true, local_path("up7.bin"), fx.path("in7/up7.bin"), failed);
    if (continues) {
      EXPECT_GT(first, held);
      EXPECT_LE(first, held + 524'288);
    } else {
      EXPECT_LE(first, 524'288u) << "started afresh";
    }
    EXPECT_EQ(sha256_hex(read_remote("in7/up7.bin")), sha256_hex(body));
  }
}

// A retry the page sends with resume but without a claim (a failure before
// the first byte, a row from before this change, an interrupted run) finds
// the user's old file at the target: it must replace it whole, never continue
// it, whether the old file is shorter, as long or longer.
TEST_F(SftpResume, ARetryWithoutItsClaimReplacesTheOldFileWhole) {
  const std::uint32_t s = open(proxy.port());
  const std::string fresh = pattern_bytes(3 << 20, 7);
  fx.put("new.bin", fresh);
  for (const std::uint64_t old_size : {std::uint64_t{1} << 20, std::uint64_t{3} << 20, std::uint64_t{5} << 20}) {
    for (const bool upload : {false, true}) {
      set_atomic_uploads(!upload);  // the in-place upload is the one a retry may continue
      SCOPED_TRACE(std::to_string(old_size) + (upload ? " upload" : " download"));
      const std::string old = pattern_bytes(old_size, 8);
      if (upload) {
        put_local("src.bin", fresh);
        fx.put("dst.bin", old);
      } else {
        put_local("dst.bin", old);
      }
      const std::string local = local_path(upload ? "src.bin" : "dst.bin");
      const std::string remote = upload ? fx.path("dst.bin") : fx.path("new.bin");
      const auto id = enqueue(s, upload, false, "retried", local, remote, nullptr, true);
      EXPECT_EQ(wait_outcome(s, id).value("event", ""), "done");
      const std::string got = upload ? read_remote("dst.bin") : read_local("dst.bin");
      EXPECT_EQ(sha256_hex(got), sha256_hex(fresh));
    }
  }
}

}  // namespace
}  // namespace wendrel::app
