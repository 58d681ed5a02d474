#pragma once
// The SSH session to a jump host: TCP connect, handshake, host-key check and
// login, each failure worded so the user can tell the jump host from the
// target.

#include <memory>

#include "base/records.h"
#include "base/result.h"
#include "ssh/ssh_session.h"

namespace wendrel {

// The authenticated session to the jump host, with no time-out left on it.
// Failures: Connection "jump host: {tcp sentence}" and "jump host
// handshake: {text}"; a changed key (whatever the trust) as Connection "jump
// host {host field}: {refusal sentence}", so it is never taken for the
// target's own host-key problem; an unknown key the trust does not accept as
// UnknownHostKey marked with the jump host's field (with_jump_host); the login's
// own error unchanged; Auth "jump host authentication failed" when the jump
// host still has not accepted the user.
Result<std::shared_ptr<SshSession>> open_jump_session(const JumpConfig& jump);

}  // namespace wendrel
