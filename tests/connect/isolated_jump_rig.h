#pragma once
// A jump sshd and a target sshd that the test thread cannot reach directly:
// the thread runs in a network namespace of its own, both servers in a
// second one, the jump host on the veth address and the target on that
// namespace's loopback, where nothing but the jump host can reach it.

#include <filesystem>
#include <memory>

#include "base/records.h"
#include "connect/jump_rigs.h"
#include "connect/netns.h"
#include "support/sshd.h"

namespace wendrel::test {

struct IsolatedJumpRig {
  IsolatedJumpRig() {
    key = make_key(keys.path(), "id_ed25519");
    NetNamespace::Enter inside(far);
    SshdOptions jump_options;
    jump_options.listen_address = far.inside_address();
    jump = std::make_unique<Sshd>(jump_options);
    target = std::make_unique<Sshd>();
    jump->authorize_keys({key});
    target->authorize_keys({key});
  }
  // SFTP to the target through the jump host, both by the key.
  ConnectConfig config() const {
    return jump_config(key, "127.0.0.1", target->port(), far.inside_address(), jump->port());
  }

  TempHome home;
  PrivateNetwork own;
  NetNamespace far{true};
  TempDir keys;
  std::filesystem::path key;
  std::unique_ptr<Sshd> jump;
  std::unique_ptr<Sshd> target;
};

}  // namespace wendrel::test
