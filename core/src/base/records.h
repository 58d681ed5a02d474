#pragma once
// The core's plain records: connection parameters, directory entries,
// command output and the progress callback.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wendrel {

enum class ProtocolKind : std::uint8_t { Sftp = 0, Ftp = 1, Ftps = 2, S3 = 3 };

// The text of a protocol in the connection form ("sftp", "ftp", "ftps", "s3").
const char* protocol_form_text(ProtocolKind p);

namespace credential {
struct Password {
  std::string password;  // for S3: the secret access key
  bool operator==(const Password&) const = default;
};
struct KeyFile {
  std::string path;
  std::optional<std::string> passphrase;
  bool operator==(const KeyFile&) const = default;
};
struct Agent {
  bool operator==(const Agent&) const = default;
};
struct None {
  bool operator==(const None&) const = default;
};
}  // namespace credential

using Credential = std::variant<credential::Password, credential::KeyFile, credential::Agent, credential::None>;

namespace trust {
struct NotGiven {
  bool operator==(const NotGiven&) const = default;
};
struct AcceptAndStore {
  bool operator==(const AcceptAndStore&) const = default;
};
struct Expected {
  std::string fingerprint;
  bool operator==(const Expected&) const = default;
};
}  // namespace trust

using HostKeyTrust = std::variant<trust::NotGiven, trust::AcceptAndStore, trust::Expected>;

struct JumpConfig {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  Credential credential = credential::None{};
  HostKeyTrust trust = trust::NotGiven{};
  bool operator==(const JumpConfig&) const = default;
};

struct ConnectConfig {
  ProtocolKind protocol = ProtocolKind::Sftp;
  std::string host;  // S3: the endpoint
  std::uint16_t port = 22;
  std::string user;  // S3: the access key id
  Credential credential = credential::None{};
  HostKeyTrust trust = trust::NotGiven{};
  std::optional<JumpConfig> jump;
  std::optional<std::string> bucket;
  std::optional<std::string> region;
  bool operator==(const ConnectConfig&) const = default;
};

struct FileEntry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
  std::optional<std::string> perms;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  bool operator==(const FileEntry&) const = default;
};

struct ExecOutput {
  std::int32_t exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  bool operator==(const ExecOutput&) const = default;
};

// Progress of a transfer: bytes done and total (0 when unknown). Returning
// false cancels the transfer, which then fails with the Cancelled kind.
using ProgressFn = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// ".<name>.wen-part.<pid>.<counter>" in the target's own folder, with the
// name part shortened as transfer_temp_leaf does when the whole would not fit.
std::string temp_upload_name(const std::string& target_path);

// The longest file name, in bytes, that the local file systems and the
// servers a transfer writes to take (NAME_MAX on Linux, and the limit of
// most servers).
inline constexpr std::size_t kMaxNameBytes = 255;

// The name of a temporary or partial file of ours that stands beside the
// file `name`: "." name ".wen-part." tag (tag "<pid>.<n>", or "0.0" for a
// kept partial download). While that fits in kMaxNameBytes the name part is
// the name itself; else it is shortened_temp_stem(name), so the result
// always fits. The folder walks and the sweeps recognise both forms by their
// ".wen-part.<digits>.<digits>" end.
std::string transfer_temp_leaf(const std::string& name, const std::string& tag);
// The name part used for a name whose temporary names would be too long:
// its first bytes (cut where a character begins, at most 180 bytes), "~" and
// 32 lower-case hexadecimal digits of the SHA-256 of the whole name, so it
// differs for every name. Its temporary names fit whatever their tag (a
// 32-bit process id and a 64-bit counter).
std::string shortened_temp_stem(const std::string& name);
// Whether the name part of name's temporary names is the shortened stem:
// when the name is too long for the tag, and also for a name that itself
// has the shape of a shortened stem, so that the name part of one file can
// never equal the shortened stem of another.
bool temp_leaf_is_shortened(const std::string& name, const std::string& tag);

}  // namespace wendrel
