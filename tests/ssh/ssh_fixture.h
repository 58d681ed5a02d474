#pragma once
// Helpers shared by the SSH tests: open a session against the rig's sshd.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "base/records.h"
#include "base/result.h"
#include "net/tcp_connect.h"
#include "ssh/ssh_connect.h"
#include "support/sshd.h"

namespace wendrel {
// Failed expectations show the error's display text.
inline void PrintTo(const CoreError& e, std::ostream* os) { *os << format_core_error(e); }
}  // namespace wendrel

namespace wendrel::test {

inline Result<std::shared_ptr<SshSession>> open_to(const Sshd& sshd, const Credential& cred,
                                                   const HostKeyTrust& trust = trust::AcceptAndStore{},
                                                   const std::string& user = test_user().name) {
  auto sock = tcp_connect(sshd.host(), sshd.port());
  if (!sock) return std::move(sock).error();
  return ssh_open_session(std::move(sock).value(), sshd.host(), sshd.port(), user, cred, trust);
}

// The error text of a failed result, or "ok" (for readable expectations).
template <class T>
std::string outcome(const Result<T>& r) {
  return r.ok() ? std::string("ok") : format_core_error(r.error());
}

}  // namespace wendrel::test
