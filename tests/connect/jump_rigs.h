#pragma once
// A jump sshd and a target sshd on the machine's loopback, both accepting
// one test key, and the configuration that reaches the target through the
// jump host.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/records.h"
#include "support/sshd.h"

namespace wendrel::test {

inline Credential key_credential(const std::filesystem::path& key) {
  return credential::KeyFile{key.string(), std::nullopt};
}

// SFTP to the target at target_host through the jump host, both as the test
// user with the key, each host's key accepted and stored.
inline ConnectConfig jump_config(const std::filesystem::path& key, const std::string& target_host,
                                 std::uint16_t target_port, const std::string& jump_host, std::uint16_t jump_port) {
  ConnectConfig c;
  c.host = target_host;
  c.port = target_port;
  c.user = test_user().name;
  c.credential = key_credential(key);
  c.trust = trust::AcceptAndStore{};
  JumpConfig j;
  j.host = jump_host;
  j.port = jump_port;
  j.user = test_user().name;
  j.credential = key_credential(key);
  j.trust = trust::AcceptAndStore{};
  c.jump = j;
  return c;
}

struct LoopbackJumpRig {
  explicit LoopbackJumpRig(SshdOptions jump_options = {}) : jump(jump_options) {
    key = make_key(keys.path(), "id_ed25519");
    jump.authorize_keys({key});
    target.authorize_keys({key});
  }
  ConnectConfig config(std::uint16_t target_port, std::uint16_t jump_port) const {
    return jump_config(key, "127.0.0.1", target_port, "127.0.0.1", jump_port);
  }
  TempHome home;
  TempDir keys;
  std::filesystem::path key;
  Sshd jump;
  Sshd target;
};

}  // namespace wendrel::test
