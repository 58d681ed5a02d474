#pragma once
// Host keys: the check of a server's key right after the SSH handshake, the
// program's own trusted-key file (".config/wendrel/known_hosts", read and
// written) and the user's OpenSSH file (".ssh/known_hosts", only read).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/records.h"
#include "base/result.h"
#include "ssh/ssh_session.h"

namespace wendrel {

// The comment of every entry the program stores.
inline constexpr const char* kKnownHostComment = "added by wendrel";

// The one process-wide lock around every read-modify-write of the program's
// known-hosts file (storing a key, forgetting a host). Never held across a
// network call.
std::mutex& known_hosts_mutex();

// The home folder: HOME, else USERPROFILE; nothing when neither is set.
std::optional<std::filesystem::path> home_folder();
// <home>/.config/wendrel/known_hosts, or nothing without a home folder.
std::optional<std::filesystem::path> app_known_hosts_path();
// <home>/.ssh/known_hosts, or nothing without a home folder.
std::optional<std::filesystem::path> user_known_hosts_path();

// The host field an entry is stored under: host on port 22, else "[host]:port".
std::string known_host_field(const std::string& host, std::uint16_t port);

// Checks the session's server key (after the handshake, before any
// authentication) for host and port under trust: the program's file, then
// the user's; a match trusts, a stored other key of the host is a
// mismatch (stored anyway when trust is exactly this fingerprint), an
// unknown key is UnknownHostKey, stored under AcceptAndStore or the exact
// expected fingerprint. A key marked @revoked in either file is refused
// whatever the trust.
Status verify_host_key(SshSession& session, const std::string& host, std::uint16_t port, const HostKeyTrust& trust);

// Appends one line "<host field> <type name> <base64 key> added by wendrel"
// to the program's file (folders created, under known_hosts_mutex()).
// key_type is libssh2's host-key type (LIBSSH2_HOSTKEY_TYPE_*).
Status add_host_key(const std::string& host, std::uint16_t port, std::string_view key, int key_type);

// Before the handshake: asks libssh2 to prefer the host-key algorithms of
// the keys already stored for this server (the program's file first), then
// the rest of its own list, so a server that also offers another key type
// is checked against the stored one. Without stored keys nothing changes.
void prefer_known_host_key_types(SshSession& session, const std::string& host, std::uint16_t port);

// One listed entry: the host field and the key type field.
struct KnownHostEntry {
  std::string host;
  std::string key_type;
  bool operator==(const KnownHostEntry&) const = default;
};

// The next entry of a known-hosts text from position pos (advanced past
// it); blank lines, "#" comments and one-field lines are skipped; nothing
// at the end.
std::optional<KnownHostEntry> next_known_host(std::string_view text, std::size_t& pos);

// Removes every line of the program's file whose first field is exactly
// host_field; returns how many. An unreadable or non-UTF-8 file gives 0 and
// is left alone; the new content replaces the file through a temporary file
// in the same folder (fsync, rename).
Result<std::uint64_t> forget_host_key(const std::string& host_field);

}  // namespace wendrel
