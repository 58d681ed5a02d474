// The reconnecting wrapper against a real sshd behind the rig's TCP proxy,
// which cuts, refuses or disappears on demand. A spy around each real
// connection counts pings and tells which connection served a call.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "connect/connect.h"
#include "connect/reconnecting_transport.h"
#include "support/sshd.h"
#include "support/tcp_proxy.h"

namespace wendrel {
namespace {

using namespace test;

struct Counts {
  int connects = 0;
  int pings = 0;
  int last_served_by = 0;
};

// Passes every operation to a real connection and writes down what happened.
class Spy final : public Transport {
 public:
  TransportFeatures features() const override { return real_->features(); }
  Spy(std::unique_ptr<Transport> real, Counts& counts, int id) : real_(std::move(real)), c_(counts), id_(id) {}

  Result<std::vector<FileEntry>> list(const std::string& p) override { return served(real_->list(p)); }
  Result<std::uint64_t> download(const std::string& r, const std::string& l, const ProgressFn& f) override {
    return served(real_->download(r, l, f));
  }
  Result<std::uint64_t> upload(const std::string& l, const std::string& r, const ProgressFn& f,
                               const TransferOptions& o) override {
    return served(real_->upload(l, r, f, o));
  }
  Status mkdir(const std::string& p) override { return served(real_->mkdir(p)); }
  Status remove_file(const std::string& p) override { return served(real_->remove_file(p)); }
  Status remove_dir(const std::string& p) override { return served(real_->remove_dir(p)); }
  Status rename(const std::string& a, const std::string& b) override { return served(real_->rename(a, b)); }
  Status keepalive() override {
    ++c_.pings;
    return real_->keepalive();
  }
  Result<ExecOutput> exec(const std::string& command) override { return served(real_->exec(command)); }
  void close() override { real_->close(); }

 private:
  template <class R>
  R served(R r) {
    c_.last_served_by = id_;
    return r;
  }
  std::unique_ptr<Transport> real_;
  Counts& c_;
  int id_;
};

Connector spying_connector(Counts& counts) {
  return [&counts](const ConnectConfig& config) -> Result<std::unique_ptr<Transport>> {
    auto real = connect(config);
    if (!real) return std::move(real).error();
    ++counts.connects;
    return std::unique_ptr<Transport>(std::make_unique<Spy>(std::move(real).value(), counts, counts.connects));
  };
}

struct ProxiedRig {
  ProxiedRig() {
    key = make_key(keys.path(), "id_ed25519");
    sshd.authorize_keys({key});
    proxy = std::make_unique<TcpProxy>("127.0.0.1", sshd.port());
  }
  ConnectConfig config() const {
    ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = proxy->port();
    c.user = test_user().name;
    c.credential = credential::KeyFile{key.string(), std::nullopt};
    c.trust = trust::AcceptAndStore{};
    return c;
  }
  std::unique_ptr<Transport> open() {
    auto r = connect_with_reconnect(config(), spying_connector(counts));
    if (!r.ok()) throw std::runtime_error(format_core_error(r.error()) + "\n" + sshd.log());
    return std::move(r).value();
  }

  TempHome home;
  TempDir keys;
  std::filesystem::path key;
  Sshd sshd;
  std::unique_ptr<TcpProxy> proxy;
  UserDir remote;
  Counts counts;
};

TEST(ReconnectOverRealLinks, AnswersOnALiveLinkAreReturnedWithoutReconnecting) {
  ProxiedRig rig;
  auto t = rig.open();
  write_file(rig.remote.path() / "f.bin", std::string(1000, 'x'));
  TempDir local;

  // Cancelled: no ping at all.
  auto cancelled = t->download(rig.remote.str() + "/f.bin", (local / "f.bin").string(),
                               [](std::uint64_t, std::uint64_t) { return false; });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(rig.counts.pings, 0);

  // A missing folder is the server's answer: one ping, which succeeds, and the answer unchanged.
  auto missing = t->list(rig.remote.str() + "/no-such-folder");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Protocol);
  EXPECT_EQ(missing.error().payload(), "[SFTP(2)] no such file");
  EXPECT_EQ(rig.counts.pings, 1);
  EXPECT_EQ(rig.counts.connects, 1);
  EXPECT_EQ(rig.proxy->connections_accepted(), 1);
}

TEST(ReconnectOverRealLinks, ACutLinkIsReplacedAndLaterCallsUseTheNewConnection) {
  ProxiedRig rig;
  auto t = rig.open();
  ASSERT_TRUE(t->list(rig.remote.str()).ok());
  rig.proxy->cut_all();

  auto after_cut = t->list(rig.remote.str());
  ASSERT_TRUE(after_cut.ok()) << format_core_error(after_cut.error());
  EXPECT_EQ(rig.counts.pings, 1);
  EXPECT_EQ(rig.counts.connects, 2);
  EXPECT_EQ(rig.counts.last_served_by, 2);

  ASSERT_TRUE(t->mkdir(rig.remote.str() + "/made").ok());
  EXPECT_EQ(rig.counts.last_served_by, 2);
  EXPECT_EQ(rig.counts.connects, 2);
  EXPECT_TRUE(std::filesystem::is_directory(rig.remote.path() / "made"));
}

TEST(ReconnectOverRealLinks, AFailedReconnectReportsWhyAndTheNextCallTriesAgain) {
  ProxiedRig rig;
  auto t = rig.open();
  rig.proxy->set_mode(TcpProxy::Mode::Refuse);
  rig.proxy->cut_all();
  auto refused = t->list(rig.remote.str());
  ASSERT_FALSE(refused.ok());
  // The reconnect's own error: the door closes before the SSH banner.
  EXPECT_EQ(refused.error().kind(), ErrorKind::Connection);
  EXPECT_EQ(refused.error().payload().rfind("[Session(", 0), 0u) << refused.error().payload();
  EXPECT_NE(refused.error().payload().find("Failed getting banner"), std::string::npos) << refused.error().payload();
  EXPECT_EQ(rig.counts.connects, 1);

  // The wrapper stays usable: once the door opens again the next call reconnects.
  rig.proxy->set_mode(TcpProxy::Mode::Pass);
  ASSERT_TRUE(t->list(rig.remote.str()).ok());
  EXPECT_EQ(rig.counts.connects, 2);

  // With the door gone entirely, the refusal sentence for its port.
  const std::uint16_t port = rig.proxy->port();
  rig.proxy.reset();  // also cuts the connection in use
  auto gone = t->list(rig.remote.str());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind(), ErrorKind::Connection);
  EXPECT_EQ(gone.error().payload(), "127.0.0.1:" + std::to_string(port) +
                                        " refused the connection \u2014 nothing is listening on port " +
                                        std::to_string(port));
}

TEST(ReconnectOverRealLinks, KeepaliveOnADeadLinkFailsWithoutReconnecting) {
  ProxiedRig rig;
  auto t = rig.open();
  rig.proxy->cut_all();
  // The first ping may still find its bytes accepted locally; a dead link
  // shows within a few pings.
  bool failed = false;
  for (int i = 0; i < 20 && !failed; ++i) {
    failed = !t->keepalive().ok();
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(rig.counts.connects, 1);
  EXPECT_EQ(rig.proxy->connections_accepted(), 1);
}

TEST(ReconnectOverRealLinks, AChangedHostKeyOnReconnectIsAMismatch) {
  ProxiedRig rig;
  auto t = rig.open();
  rig.sshd.restart(true);
  rig.proxy->cut_all();
  auto r = t->list(rig.remote.str());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::HostKeyMismatch);
  const std::string& fp = r.error().payload();
  EXPECT_TRUE(fp == rig.sshd.fingerprint("ed25519") || fp == rig.sshd.fingerprint("rsa") ||
              fp == rig.sshd.fingerprint("ecdsa"))
      << fp;
  EXPECT_EQ(rig.counts.connects, 1);
}

TEST(ReconnectOverRealLinks, ACommandCutOffMidwayIsNotRunAgain) {
  ProxiedRig rig;
  auto t = rig.open();
  const auto marker = rig.remote.path() / "runs.txt";
  std::thread cutter([&] {
    // Cut as soon as the command has started on the server (at most 20 s).
    for (int i = 0; i < 2000 && read_file(marker).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rig.proxy->cut_all();
  });
  auto r = t->exec("echo run >> '" + marker.string() + "'; sleep 3");
  cutter.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(read_file(marker), "run\n");
  // The session was restored for the next call, which needs no new connection.
  EXPECT_EQ(rig.counts.connects, 2);
  ASSERT_TRUE(t->list(rig.remote.str()).ok());
  EXPECT_EQ(rig.counts.connects, 2);
  EXPECT_EQ(rig.counts.last_served_by, 2);
}

}  // namespace
}  // namespace wendrel
