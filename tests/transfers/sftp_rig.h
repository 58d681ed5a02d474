#pragma once
// The transfer suites' SFTP side: the rig's sshd with a key login, a local
// folder of the test's own, and connect_session through the dispatcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/sftp_fixture.h"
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

}  // namespace wendrel::app::xfer_test
