// Checks of the test rig itself: the servers start, accept the test user and
// stop cleanly, so a failing product test points at the product.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sshd.h"
#include "support/tcp_proxy.h"

namespace wendrel::test {
namespace {

// Runs the system ssh client with one echo command and counts it as a success when the exit status
// is 0 and the echoed marker came back. The client reads no configuration files, asks no questions
// and offers just the given key, so an agent or default key can't make a check pass. A port of 0
// means the server's own port; the proxy test passes the proxy's.
bool ssh_runs(const Sshd& sshd, const std::filesystem::path& key, const std::string& home, std::uint16_t port = 0) {
  std::string out;
  int rc =
      run_command({"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                   "UserKnownHostsFile=" + home + "/kh", "-o", "IdentitiesOnly=yes", "-i", key.string(), "-p",
                   std::to_string(port ? port : sshd.port()), test_user().name + "@" + sshd.host(), "echo", "rig-ok"},
                  &out);
  return rc == 0 && out.find("rig-ok") != std::string::npos;
}

TEST(TestRig, SshdAcceptsAnAuthorizedKeyAndRestartsWithNewHostKeys) {
  TempDir keys;
  Sshd sshd;
  const auto key = make_key(keys.path(), "id_ed25519");
  sshd.authorize_keys({key});
  EXPECT_TRUE(ssh_runs(sshd, key, keys.str())) << sshd.log();
  const std::string before = sshd.fingerprint("ed25519");
  EXPECT_EQ(before.rfind("SHA256:", 0), 0u);
  // "SHA256:" is 7 characters and a 32-byte digest in unpadded base64 is 43, together 50.
  EXPECT_EQ(before.size(), 50u);
  sshd.restart(true);
  EXPECT_NE(sshd.fingerprint("ed25519"), before);
  // The first login stored the old host key in kh. Without it, the second login meets the new key
  // as an unknown host, not as a changed one.
  std::filesystem::remove(keys.path() / "kh");
  EXPECT_TRUE(ssh_runs(sshd, key, keys.str())) << sshd.log();
}

TEST(TestRig, ProxyPassesCutsAndRefuses) {
  TempDir keys;
  Sshd sshd;
  const auto key = make_key(keys.path(), "id_ed25519");
  sshd.authorize_keys({key});
  TcpProxy proxy("127.0.0.1", sshd.port());
  proxy.set_delay_ms(5);
  EXPECT_TRUE(ssh_runs(sshd, key, keys.str(), proxy.port())) << sshd.log();
  proxy.set_mode(TcpProxy::Mode::Refuse);
  EXPECT_FALSE(ssh_runs(sshd, key, keys.str(), proxy.port()));
  proxy.cut_all();
  // One login went through and one was refused; the refused connection counts as accepted too.
  EXPECT_GE(proxy.connections_accepted(), 2);
}

TEST(TestRig, AgentHoldsAddedKeys) {
  TempDir keys;
  SshAgent agent;
  agent.add(make_key(keys.path(), "a"));
  std::string out;
  EXPECT_EQ(run_command({"ssh-add", "-l"}, &out), 0) << out;
  // ssh-add separates its fields by spaces, so the spaces keep a letter inside the fingerprint
  // from matching.
  EXPECT_NE(out.find(" a "), std::string::npos) << out;
}

}  // namespace
}  // namespace wendrel::test
