// A 64 MiB file moved in segments over several connections to the rig's
// real sshd: byte-identical both ways as one job; a cut in the middle (the
// TCP proxy drops every connection) that the segments reconnect through; a
// cut that fails the job and a resume that moves only the missing ranges; a
// cancel that leaves the old target and no temporary; a server that refuses
// extra connections (MaxStartups 1:100:1) still gets the file over one; a
// login that answered keyboard-interactive prompts opens no helpers at all.

#include <sys/xattr.h>

#include <filesystem>

#include "ops/file_transfer.h"
#include "prefs/prefs.h"
#include "support/tcp_proxy.h"
#include "transfers/sftp_rig.h"
#include "transport/local_file.h"
#include "transport/partial_ranges.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using xfer_test::pattern_bytes;
using xfer_test::sha256_hex;

constexpr std::uint64_t kSize = 64ULL << 20;

// Names in a folder that are an unfinished transfer's temporary.
std::vector<std::string> temps_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (is_transfer_temp_name(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

std::optional<PartialRecord> record_of(const std::string& path) {
  std::string buf(65536, '\0');
  const ssize_t n = ::getxattr(path.c_str(), kPartialRecordAttr, buf.data(), buf.size());
  if (n <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return decode_partial_record(buf);
}

class SftpSegments : public xfer_test::SftpQueue {
 protected:
  void TearDown() override {
    SftpQueue::TearDown();
    apply_prefs(Prefs{});
  }

  // The job's events: one started, one outcome, progress only growing.
  void expect_one_job(std::uint32_t s, std::uint64_t id, const std::string& outcome) {
    int started = 0;
    int ends = 0;
    std::uint64_t last = 0;
    for (auto& e : events_of(s, id)) {
      const std::string kind = e.value("event", "");
      if (kind == "started") ++started;
      if (terminal(e)) ++ends;
      if (kind == "progress") {
        const auto done = e["done"].get<std::uint64_t>();
        EXPECT_GE(done, last);
        EXPECT_LE(done, kSize);
        EXPECT_EQ(e["total"].get<std::uint64_t>(), kSize);
        last = done;
      }
      if (kind == outcome) {
        EXPECT_EQ(ends, 1);
      }
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ends, 1);
    if (outcome == "done") {
      EXPECT_EQ(last, kSize);
    }
  }

  // Runs a job paced so that it takes a few seconds; once it has moved a
  // third, cuts every connection through the proxy (refusing new ones when
  // `refuse`); answers the job's outcome event.
  json cut_mid_way(std::uint32_t s, bool upload, const std::string& from, const std::string& to, bool refuse) {
    call("set_speed_limit", {{"kbs", 24 * 1024}});
    const auto id = enqueue(s, upload, false, "big", from, to);
    EXPECT_TRUE(wait_events(s, id, [](const std::vector<json>& events) {
      for (auto& e : events)
        if (e["event"] == "progress" && e["done"].get<std::uint64_t>() >= kSize / 3) return true;
      return false;
    }));
    call("set_paused", {{"paused", true}});
    if (refuse) proxy.set_mode(test::TcpProxy::Mode::Refuse);
    proxy.cut_all();
    call("set_speed_limit", {{"kbs", 0}});
    call("set_paused", {{"paused", false}});
    json outcome = wait_outcome(s, id);
    proxy.set_mode(test::TcpProxy::Mode::Pass);
    expect_one_job(s, id, outcome.value("event", ""));
    return outcome;
  }

  test::TcpProxy proxy{"127.0.0.1", fx.sshd.port()};
};

TEST_F(SftpSegments, ALargeFileMovesOverSeveralConnectionsAsOneJob) {
  const std::string body = pattern_bytes(kSize, 7);
  fx.put("big.bin", body);
  put_local("up.bin", body);
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open();
  const int before = logins();
  const auto down = enqueue(s, false, false, "big", local_path("big.bin"), fx.path("big.bin"));
  ASSERT_EQ(wait_outcome(s, down).value("event", ""), "done");
  expect_one_job(s, down, "done");
  EXPECT_EQ(sha256_hex(read_local("big.bin")), sha256_hex(body));
  EXPECT_FALSE(record_of(local_path("big.bin")));
  const auto up = enqueue(s, true, false, "up", local_path("up.bin"), fx.path("up.bin"));
  ASSERT_EQ(wait_outcome(s, up).value("event", ""), "done");
  expect_one_job(s, up, "done");
  EXPECT_EQ(sha256_hex(read_remote("up.bin")), sha256_hex(body));
  EXPECT_TRUE(temps_in(local.path()).empty());
  EXPECT_TRUE(temps_in(fx.dir.path()).empty());
  // The helpers logged in with connections of their own, never more than four.
  EXPECT_GT(logins() - before, 1);
  EXPECT_LE(logins() - before, 4);
}

TEST_F(SftpSegments, SegmentsCutMidWayReconnectAndEndWhole) {
  const std::string body = pattern_bytes(kSize, 8);
  fx.put("big.bin", body);
  put_local("up.bin", body);
  call("set_max_parallel", {{"n", 3}});
  const std::uint32_t s = open(proxy.port());
  EXPECT_EQ(cut_mid_way(s, false, local_path("big.bin"), fx.path("big.bin"), false).value("event", ""), "done");
  EXPECT_EQ(sha256_hex(read_local("big.bin")), sha256_hex(body));
  EXPECT_EQ(cut_mid_way(s, true, local_path("up.bin"), fx.path("up.bin"), false).value("event", ""), "done");
  EXPECT_EQ(sha256_hex(read_remote("up.bin")), sha256_hex(body));
  EXPECT_TRUE(temps_in(local.path()).empty());
  EXPECT_TRUE(temps_in(fx.dir.path()).empty());
}

TEST_F(SftpSegments, ACutDownloadKeepsItsRangesAndTheResumeMovesOnlyTheRest) {
  const std::string body = pattern_bytes(kSize, 9);
  fx.put("big.bin", body);
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open(proxy.port());
  const json failed = cut_mid_way(s, false, local_path("big.bin"), fx.path("big.bin"), true);
  EXPECT_EQ(failed.value("event", ""), "failed");
  EXPECT_FALSE(fs::exists(local_path("big.bin")));
  const std::string partial = LocalDownload::partial_name(local_path("big.bin"));
  const auto record = record_of(partial);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size, kSize);
  std::uint64_t present = 0;
  for (const auto& r : record->done) present += r.end - r.begin;
  EXPECT_GE(present, kSize / 3 - (4ULL << 20));
  EXPECT_LT(present, kSize);
  // Every range it claims holds the file's bytes.
  const std::string kept = test::read_file(partial);
  for (const auto& r : record->done)
    EXPECT_EQ(kept.compare(r.begin, r.end - r.begin, body, r.begin, r.end - r.begin), 0);

  // The retry hands back what the failure claimed.
  EXPECT_TRUE(failed.contains("partial")) << failed.dump();
  const auto id = enqueue(s, false, false, "resumed", local_path("big.bin"), fx.path("big.bin"), nullptr, true,
                          failed.value("partial", ""));
  ASSERT_EQ(wait_outcome(s, id).value("event", ""), "done");
  expect_one_job(s, id, "done");
  for (auto& e : events_of(s, id))
    if (e["event"] == "progress") {
      EXPECT_GT(e["done"].get<std::uint64_t>(), present);
      break;
    }
  EXPECT_EQ(sha256_hex(read_local("big.bin")), sha256_hex(body));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(record_of(local_path("big.bin")));
}

// A cancelled resume leaves no partial file that no row claims any more;
// the row owns the download's temporaries from its start, by a claim.
TEST_F(SftpSegments, ACancelledResumeKeepsNoPartialFile) {
  const std::string body = pattern_bytes(kSize, 11);
  fx.put("big.bin", body);
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open(proxy.port());
  const json failed = cut_mid_way(s, false, local_path("big.bin"), fx.path("big.bin"), true);
  ASSERT_EQ(failed.value("event", ""), "failed");
  const std::string partial = LocalDownload::partial_name(local_path("big.bin"));
  ASSERT_TRUE(record_of(partial));
  call("set_speed_limit", {{"kbs", 24 * 1024}});
  const auto id = enqueue(s, false, false, "resumed", local_path("big.bin"), fx.path("big.bin"), nullptr, true,
                          failed.value("partial", ""));
  EXPECT_TRUE(wait_events(s, id, [](const std::vector<json>& events) {
    for (auto& e : events)
      if (e["event"] == "progress") return true;
    return false;
  }));
  call("cancel_transfer", {{"sessionId", s}, {"id", id}});
  EXPECT_EQ(wait_outcome(s, id).value("event", ""), "cancelled");
  call("set_speed_limit", {{"kbs", 0}});
  for (auto& e : events_of(s, id)) {
    if (e["event"] == "started") {
      EXPECT_EQ(e.value("partial", ""), claim_for_running_download());
    }
  }
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(local_path("big.bin")));
  EXPECT_TRUE(temps_in(local.path()).empty());
}

TEST_F(SftpSegments, ACancelMidWayLeavesTheOldTargetsAndNoTemporary) {
  const std::string body = pattern_bytes(kSize, 10);
  fx.put("big.bin", body);
  put_local("up.bin", body);
  put_local("big.bin", "old local");
  fx.put("up-old.bin", "old remote");
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open();
  for (const bool upload : {false, true}) {
    call("set_speed_limit", {{"kbs", 24 * 1024}});
    const auto id = upload ? enqueue(s, true, false, "up", local_path("up.bin"), fx.path("up-old.bin"))
                           : enqueue(s, false, false, "big", local_path("big.bin"), fx.path("big.bin"));
    EXPECT_TRUE(wait_events(s, id, [](const std::vector<json>& events) {
      for (auto& e : events)
        if (e["event"] == "progress" && e["done"].get<std::uint64_t>() >= kSize / 4) return true;
      return false;
    }));
    call("cancel_transfer", {{"sessionId", s}, {"id", id}});
    EXPECT_EQ(wait_outcome(s, id).value("event", ""), "cancelled");
    call("set_speed_limit", {{"kbs", 0}});
  }
  EXPECT_EQ(read_local("big.bin"), "old local");
  EXPECT_EQ(read_remote("up-old.bin"), "old remote");
  EXPECT_TRUE(temps_in(local.path()).empty());
  // The server may still be closing the removed temporary's handle.
  for (int i = 0; i < 50 && !temps_in(fx.dir.path()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(temps_in(fx.dir.path()).empty());
}

// An sshd that refuses every connection while another one is still logging in.
class SftpSegmentsRefused : public xfer_test::SftpQueue {
 protected:
  SftpSegmentsRefused() : SftpQueue(refusing()) {}
  static test::SshdOptions refusing() {
    auto o = test::SftpFixture::quick_options();
    o.extra_config = "MaxStartups 1:100:1\n";
    return o;
  }
};

TEST_F(SftpSegmentsRefused, AServerRefusingExtraConnectionsStillGetsTheFileOverOne) {
  const std::string body = pattern_bytes(kSize, 11);
  fx.put("big.bin", body);
  put_local("up.bin", body);
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open();
  // One job at a time: a second job's worker would itself be refused.
  const auto down = enqueue(s, false, false, "big", local_path("big.bin"), fx.path("big.bin"));
  EXPECT_EQ(wait_outcome(s, down).value("event", ""), "done") << events_of(s, down).back().dump();
  const auto up = enqueue(s, true, false, "up", local_path("up.bin"), fx.path("up.bin"));
  EXPECT_EQ(wait_outcome(s, up).value("event", ""), "done") << events_of(s, up).back().dump();
  EXPECT_EQ(sha256_hex(read_local("big.bin")), sha256_hex(body));
  EXPECT_EQ(sha256_hex(read_remote("up.bin")), sha256_hex(body));
  // The server did turn helpers away.
  EXPECT_NE(fx.sshd.log().find("MaxStartups"), std::string::npos) << fx.sshd.log();
}

// An sshd that takes only keyboard-interactive logins (PAM asking for the
// password): the answers could as well be a one-time code, good once.
class SftpSegmentsPrompted : public xfer_test::SftpQueue {
 protected:
  SftpSegmentsPrompted() : SftpQueue(prompting()) {}
  static test::SshdOptions prompting() {
    auto o = test::SftpFixture::quick_options();
    o.password = false;
    o.pubkey = false;
    o.kbd_interactive = true;
    return o;
  }
  int count(const std::string& what) const {
    const std::string log = fx.sshd.log();
    int n = 0;
    for (auto p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(SftpSegmentsPrompted, APromptedLoginMovesALargeFileOverOneConnection) {
  const std::string body = pattern_bytes(kSize, 13);
  fx.put("big.bin", body);
  put_local("up.bin", body);
  call("set_max_parallel", {{"n", 4}});
  json f = form();
  f["auth_mode"] = "password";
  f["password"] = test::test_user().password;
  f["key_path"] = "";
  auto r = call("connect_session", {{"form", f}, {"trustFingerprint", fx.sshd.fingerprint("ed25519")}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump() << fx.sshd.log();
  const std::uint32_t s = r.value.value("session_id", 0u);
  ASSERT_EQ(count("Accepted keyboard-interactive"), 1) << fx.sshd.log();
  const auto down = enqueue(s, false, false, "big", local_path("big.bin"), fx.path("big.bin"));
  ASSERT_EQ(wait_outcome(s, down).value("event", ""), "done") << events_of(s, down).back().dump();
  // The session and the job's worker logged in; no helper tried to.
  EXPECT_EQ(count("Accepted keyboard-interactive"), 2) << fx.sshd.log();
  const auto up = enqueue(s, true, false, "up", local_path("up.bin"), fx.path("up.bin"));
  ASSERT_EQ(wait_outcome(s, up).value("event", ""), "done") << events_of(s, up).back().dump();
  EXPECT_LE(count("Accepted keyboard-interactive"), 3) << fx.sshd.log();
  EXPECT_EQ(count("Failed keyboard-interactive"), 0) << fx.sshd.log();
  EXPECT_EQ(sha256_hex(read_local("big.bin")), sha256_hex(body));
  EXPECT_EQ(sha256_hex(read_remote("up.bin")), sha256_hex(body));
}

}  // namespace
}  // namespace wendrel::app
