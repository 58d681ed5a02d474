// Resuming transfers that a broken connection cut half-way: the rig's TCP
// proxy in front of sshd cuts the worker's connection (and refuses the
// reconnect) in the middle of a download and of an upload; a job queued
// with resume and the failure's "partial" continues at the partial length and
// ends byte-identical. A retry that hands back no such claim starts afresh,
// whatever lies at the target.

#include <filesystem>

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

class SftpResume : public xfer_test::SftpQueue {
 protected:
  void TearDown() override {
    SftpQueue::TearDown();
    apply_prefs(Prefs{});
  }

  // Runs the job paced at kbs, holds it once it has moved half, cuts the
  // connection and lets it go on: it fails. Answers the failure.
  json cut_half_way(std::uint32_t s, bool upload, const std::string& local_file, const std::string& remote_file,
                    std::uint64_t size, int kbs = 1000) {
    call("set_speed_limit", {{"kbs", kbs}});
    const auto id = enqueue(s, upload, false, "cut", local_file, remote_file);
    EXPECT_TRUE(wait_events(s, id, [size](const std::vector<json>& events) {
      for (auto& e : events)
        if (e["event"] == "progress" && e["done"].get<std::uint64_t>() >= size / 2) return true;
      return false;
    }));
    call("set_paused", {{"paused", true}});
    proxy.set_mode(test::TcpProxy::Mode::Refuse);
    proxy.cut_all();
    call("set_paused", {{"paused", false}});
    json failed = wait_outcome(s, id);
    EXPECT_EQ(failed.value("event", ""), "failed") << failed.dump();
    proxy.set_mode(test::TcpProxy::Mode::Pass);
    call("set_speed_limit", {{"kbs", 0}});
    return failed;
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

  test::TcpProxy proxy{"127.0.0.1", fx.sshd.port()};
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
