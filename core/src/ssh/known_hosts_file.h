#pragma once
// The known-hosts text format (OpenSSH), read line by line: a line the reader
// cannot use is skipped alone, so a real user file with @cert-authority
// lines, unknown key types or a broken line is still consulted for the rest.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

// One usable line: its marker, host patterns (comma-separated in the file;
// "|1|salt|hash" entries are hashed names), key type name and raw key bytes.
struct KnownHostLine {
  enum class Marker { None, Revoked, CertAuthority };
  Marker marker = Marker::None;
  std::vector<std::string> hosts;
  std::string key_type;
  std::string key;  // decoded from base64
};

// Parses one line; nothing for blank, comment and unusable lines (unknown
// marker, missing fields, key not in base64).
std::optional<KnownHostLine> parse_known_hosts_line(std::string_view line);

// Whether one host pattern of a line names this host text (plain names
// compare byte for byte, hashed ones by HMAC-SHA1 with their salt).
bool known_host_pattern_matches(const std::string& pattern, const std::string& host);

// The host texts a server is looked up under: "[host]:port" first, then host.
std::vector<std::string> known_host_candidates(const std::string& host, std::uint16_t port);

// How one file's text judges a presented key.
enum class KnownHostsVerdict {
  NotFound,  // the host is not listed
  Match,     // one of the host's stored keys equals the presented key
  Mismatch,  // the host is listed, with other keys only
};
KnownHostsVerdict check_known_hosts_text(std::string_view text, const std::string& host, std::uint16_t port,
                                         std::string_view key);

// Whether a "@revoked" line of the text holds this key (whatever its host field).
bool known_hosts_text_revokes(std::string_view text, std::string_view key);

// The key type names stored for the server, in file order, without repeats.
std::vector<std::string> known_host_key_types(std::string_view text, const std::string& host, std::uint16_t port);

// "SHA256:" followed by the unpadded base64 of a 32-byte digest.
std::string sha256_fingerprint(const unsigned char* digest);

// The one walk over the lines of a known-hosts text, under checking,
// listing and forgetting alike: lines end at "\n" and a "\r" right before it
// is dropped; a final line without "\n" counts, an empty text has no lines.
// It starts at a line's byte position and tells where the next line starts,
// so a reader can stop and resume.
class KnownHostsLines {
 public:
  explicit KnownHostsLines(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}
  // The next line, or nothing at the end.
  std::optional<std::string_view> next();
  // Where the line after the last one returned starts (the text's size at the end).
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// Calls f(line) for each usable line of the text (parse_known_hosts_line), in
// file order, until f returns false.
template <class F>
void for_each_known_host_line(std::string_view text, F&& f) {
  KnownHostsLines lines(text);
  while (auto raw = lines.next()) {
    const auto line = parse_known_hosts_line(*raw);
    if (line && !f(*line)) return;
  }
}

}  // namespace wendrel
