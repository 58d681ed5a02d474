// An OpenSSH client configuration with ProxyJump, imported through the
// dispatcher, and the imported site connected to: the target sshd lives on
// the loopback of a network namespace that only the jump sshd reaches, so a
// listing proves the connection went through the jump host.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/dispatch_harness.h"
#include "connect/isolated_jump_rig.h"
#include "net/tcp_connect.h"
#include "support/sshd.h"

namespace wendrel::app {
namespace {

using nlohmann::json;
using namespace wendrel::test;

// The form connect_session takes, made from a saved site as the front-end does.
json form_from_site(const json& site, const std::string& path) {
  json form = site;
  form.erase("name");
  form.erase("save_password");
  form["password"] = "";
  form["jump_password"] = "";
  form["path"] = path;
  return form;
}

TEST(ProxyJumpImport, AnImportedSiteConnectsThroughItsJumpHostAndLists) {
  IsolatedJumpRig rig;
  ASSERT_FALSE(tcp_connect("127.0.0.1", rig.target->port()).ok()) << "the target must be out of direct reach";
  UserDir remote;
  std::ofstream(remote.path() / "through-the-jump.txt") << "hi";

  std::filesystem::create_directories(rig.home.path() / ".ssh");
  std::ofstream(rig.home.path() / ".ssh/config")
      << "Host bastion\n  HostName " << rig.far.inside_address() << "\n  Port " << rig.jump->port() << "\n  User "
      << test_user().name << "\n  IdentityFile " << rig.key.string() << "\n"
      << "Host inner\n  HostName 127.0.0.1\n  Port " << rig.target->port() << "\n  User " << test_user().name
      << "\n  IdentityFile " << rig.key.string() << "\n  ProxyJump bastion\n";

  // Made after the namespace is entered, so its worker threads start inside it.
  auto harness = std::make_unique<test_harness::DispatchHarness>();
  auto imported = harness->call("import_ssh_config");
  ASSERT_TRUE(imported.ok) << imported.value.dump();
  EXPECT_EQ(imported.value,
            (json{{"imported", 2}, {"passwords", 0}, {"skipped", json::array()}, {"warnings", json::array()}}));

  auto listed = harness->call("list_sites");
  ASSERT_TRUE(listed.ok);
  json inner;
  for (const auto& s : listed.value)
    if (s["name"] == "inner") inner = s;
  ASSERT_TRUE(inner.is_object()) << listed.value.dump();
  EXPECT_EQ(inner["use_jump"], true);
  EXPECT_EQ(inner["jump_host"], rig.far.inside_address());
  EXPECT_EQ(inner["jump_port"], rig.jump->port());
  EXPECT_EQ(inner["jump_user"], test_user().name);
  EXPECT_EQ(inner["jump_auth_mode"], "key");
  EXPECT_EQ(inner["jump_key_path"], rig.key.string());
  EXPECT_EQ(inner["auth_mode"], "key");

  // First contact asks about the jump host's key, naming the jump host, then
  // about the target's; confirming both connects.
  const json form = form_from_site(inner, remote.str());
  auto ask_jump = harness->call("connect_session", {{"form", form}, {"trustFingerprint", nullptr}});
  ASSERT_EQ(ask_jump.value.value("status", ""), "unknown_host_key") << ask_jump.value.dump() << rig.jump->log();
  EXPECT_EQ(ask_jump.value.value("jump_host", ""),
            "[" + rig.far.inside_address() + "]:" + std::to_string(rig.jump->port()));
  const std::string jump_fingerprint = ask_jump.value.value("fingerprint", "");
  bool jumps_key = false;
  for (const char* type : {"ed25519", "rsa", "ecdsa"}) jumps_key |= jump_fingerprint == rig.jump->fingerprint(type);
  EXPECT_TRUE(jumps_key) << jump_fingerprint;
  auto ask = harness->call("connect_session",
                           {{"form", form}, {"trustFingerprint", nullptr}, {"trustJumpFingerprint", jump_fingerprint}});
  ASSERT_EQ(ask.value.value("status", ""), "unknown_host_key") << ask.value.dump() << rig.jump->log();
  EXPECT_FALSE(ask.value.contains("jump_host")) << ask.value.dump();
  const std::string fingerprint = ask.value.value("fingerprint", "");
  bool targets_key = false;
  for (const char* type : {"ed25519", "rsa", "ecdsa"}) targets_key |= fingerprint == rig.target->fingerprint(type);
  EXPECT_TRUE(targets_key) << fingerprint;
  auto r = harness->call("connect_session", {{"form", form}, {"trustFingerprint", fingerprint}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump() << rig.jump->log();
  EXPECT_EQ(r.value["path"], remote.str());
  ASSERT_EQ(r.value["entries"].size(), 1u);
  EXPECT_EQ(r.value["entries"][0]["name"], "through-the-jump.txt");
  harness.reset();  // sessions and workers end before the namespaces go
}

}  // namespace
}  // namespace wendrel::app
