#pragma once
// User authentication on an SSH session after its handshake and host-key
// check, and the conversions of SSH library failures into CoreError.

#include <string>

#include "base/error.h"
#include "base/records.h"
#include "base/result.h"
#include "ssh/ssh_session.h"

namespace wendrel {

// Authenticates user with the credential:
//   Password  password, then keyboard-interactive answering every prompt
//             with the same password when the password method did not do it;
//   KeyFile   the private key file (PuTTY .ppk files refused with a sentence
//             that says how to convert them), with the passphrase if any;
//   Agent     each identity of the SSH agent in turn until one is accepted;
//   None      Auth "SFTP requires credentials", without asking the server.
// Success only means no method reported a failure: the caller asks the
// session whether it is authenticated.
Status authenticate(SshSession& session, const std::string& user, const Credential& credential);

// Auth for "authentication failed" (-18) and "public key not verified"
// (-19), Connection for everything else; the text is "[Session(n)] msg".
CoreError auth_error_to_core(const SshError& err);

// Protocol with the "[Session(n)] msg" / "[SFTP(n)] text" text.
CoreError ssh_error_to_core(const SshError& err);

// The sentence for a key file that is a PuTTY key.
std::string putty_key_text(const std::string& path);

}  // namespace wendrel
