#pragma once
// The transfer suites' SFTP side: the rig's sshd with a key login, a local
// folder of the test's own, and connect_session through the dispatcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/sftp_fixture.h"
#include "support/tcp_proxy.h"
#include "transfers/queue_rig.h"

namespace wendrel::app::xfer_test {

class SftpQueue : public ::testing::Test, protected QueueRig {
 protected:
  SftpQueue() = default;
  explicit SftpQueue(test::SshdOptions options) : fx(std::move(options)) {}
  void TearDown() override { close_all(); }

  json form(std::uint16_t port = 0) const {
    return {{"protocol", "sftp"},
            {"host", "127.0.0.1"},
            {"port", port ? port : fx.sshd.port()},
            {"username", test::test_user().name},
            {"password", ""},
            {"auth_mode", "key"},
            {"key_path", fx.key.string()},
            {"path", ""}};
  }
  // Connects (trusting the server's key); answers the session id.
  std::uint32_t open(std::uint16_t port = 0) {
    auto r = call("connect_session", {{"form", form(port)}, {"trustFingerprint", fx.sshd.fingerprint("ed25519")}});
    EXPECT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
    return r.value.value("session_id", 0u);
  }
  // Logins the server has accepted so far (each worker connection is one).
  int logins() const {
    const std::string log = fx.sshd.log();
    int n = 0;
    for (auto p = log.find("Accepted publickey"); p != std::string::npos; p = log.find("Accepted publickey", p + 1))
      ++n;
    return n;
  }
  std::string local_path(const std::string& rel) const { return (local.path() / rel).string(); }
  void put_local(const std::string& rel, const std::string& bytes) const {
    test::write_file(local.path() / rel, bytes);
  }
  std::string read_local(const std::string& rel) const { return test::read_file(local.path() / rel); }
  std::string read_remote(const std::string& rel) const { return test::read_file(fx.dir.path() / rel); }

  test::SftpFixture fx;
  test::TempDir local{"wendrel-xfer-local"};
};

// The SFTP queue behind the rig's TCP proxy, for the suites that cut a
// running transfer's connection.
class SftpCutQueue : public SftpQueue {
 protected:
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

  test::TcpProxy proxy{"127.0.0.1", fx.sshd.port()};
};

}  // namespace wendrel::app::xfer_test
