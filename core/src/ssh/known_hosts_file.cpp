/*
 * Answers questions about a known-hosts text: whether a presented key matches, conflicts or is
 * revoked, and which key types a host has stored. KnownHostsLines cuts the text into lines and
 * parse_known_hosts_line turns each into a record or nothing. The queries visit those records in
 * file order through for_each_known_host_line, whose callback returns false to stop early. Two of
 * them first narrow the records to one server by comparing host patterns with its candidate names.
 * The functions do no file access and keep no state between calls.
 */
#include "ssh/known_hosts_file.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "base/base64.h"

namespace wendrel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The fields are views into the line and stay valid only as long as the text behind it.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !is_blank(line[j])) ++j;
    // Trailing blanks leave j equal to i, so they add no empty field.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string> split_commas(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    const std::string_view part =
        s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Empty parts are dropped: "a,,b" gives a and b, and "," gives nothing, which the parser then
    // rejects.
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The pattern must already be known to start with "|1|", as its caller checks; the prefix is cut
// off unseen.
bool hashed_pattern_matches(std::string_view pattern, const std::string& host) {
  // "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, host))
  const std::string_view body = pattern.substr(3);
  const std::size_t bar = body.find('|');
  if (bar == std::string_view::npos) return false;
  const auto salt = base64_decode(body.substr(0, bar));
  const auto want = base64_decode(body.substr(bar + 1));
  // A SHA-1 result has 20 bytes; any other length cannot match and must not reach the comparison
  // below.
  if (!salt || !want || want->size() != 20) return false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
            reinterpret_cast<const unsigned char*>(host.data()), host.size(), mac.data(), &mac_len))
    return false;
  // char may be signed, so the stored byte is cast first; otherwise 0xA9 could compare as -87
  // against 169.
  return mac_len == 20 && std::equal(want->begin(), want->end(), mac.begin(),
                                     [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

bool line_names_server(const KnownHostLine& line, const std::vector<std::string>& candidates) {
  for (const auto& pattern : line.hosts)
    for (const auto& c : candidates)
      if (known_host_pattern_matches(pattern, c)) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> KnownHostsLines::next() {
  // A text that ends in "\n" yields no extra blank line, because the position is then already at
  // the end.
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t nl = text_.find('\n', pos_);
  const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
  std::string_view line = text_.substr(pos_, end - pos_);
  // For "a\r\nb" the first call returns "a" and moves to 3, the second returns "b" and moves to 4.
  pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string sha256_fingerprint(const unsigned char* digest) {
  // The digest must point to 32 readable bytes; unpadded they encode to 43 characters.
  return "SHA256:" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest), 32), false);
}

std::optional<KnownHostLine> parse_known_hosts_line(std::string_view line) {
  auto fields = fields_of(line);
  if (fields.empty() || fields[0].front() == '#') return std::nullopt;
  KnownHostLine out;
  std::size_t i = 0;
  if (fields[0].front() == '@') {
    if (fields[0] == "@revoked") out.marker = KnownHostLine::Marker::Revoked;
    else if (fields[0] == "@cert-authority") out.marker = KnownHostLine::Marker::CertAuthority;
    else return std::nullopt;
    // A marker shifts the host, type and key fields by one, so such a line needs at least four
    // fields instead of three.
    i = 1;
  }
  if (fields.size() < i + 3) return std::nullopt;
  out.hosts = split_commas(fields[i]);
  out.key_type = std::string(fields[i + 1]);
  auto key = base64_decode(fields[i + 2]);
  // A line is usable only with at least one host and a key that decodes to at least one byte.
  if (out.hosts.empty() || !key || key->empty()) return std::nullopt;
  out.key = std::move(*key);
  return out;
}

bool known_host_pattern_matches(const std::string& pattern, const std::string& host) {
  if (pattern.rfind("|1|", 0) == 0) return hashed_pattern_matches(pattern, host);
  return pattern == host;
}

std::vector<std::string> known_host_candidates(const std::string& host, std::uint16_t port) {
  // For "box" and 2222 this gives "[box]:2222" and "box", so an entry without a port counts for
  // the host on each port.
  return {"[" + host + "]:" + std::to_string(port), host};
}

KnownHostsVerdict check_known_hosts_text(std::string_view text, const std::string& host, std::uint16_t port,
                                         std::string_view key) {
  const auto candidates = known_host_candidates(host, port);
  bool listed = false;
  bool matched = false;
  for_each_known_host_line(text, [&](const KnownHostLine& line) {
    // Marked lines do not list a host here: revocation has its own query, and an authority's key
    // is not the server's own.
    if (line.marker != KnownHostLine::Marker::None || !line_names_server(line, candidates)) return true;
    if (line.key == key) {
      matched = true;
      return false;
    }
    // A different key is only noted and the walk goes on, since a host may have several keys and a
    // later line can still match.
    listed = true;
    return true;
  });
  if (matched) return KnownHostsVerdict::Match;
  return listed ? KnownHostsVerdict::Mismatch : KnownHostsVerdict::NotFound;
}

bool known_hosts_text_revokes(std::string_view text, std::string_view key) {
  bool revoked = false;
  for_each_known_host_line(text, [&](const KnownHostLine& line) {
    // Overwritten for each record, which works because the walk stops at the first true value.
    revoked = line.marker == KnownHostLine::Marker::Revoked && line.key == key;
    return !revoked;
  });
  return revoked;
}

std::vector<std::string> known_host_key_types(std::string_view text, const std::string& host, std::uint16_t port) {
  const auto candidates = known_host_candidates(host, port);
  std::vector<std::string> out;
  for_each_known_host_line(text, [&](const KnownHostLine& line) {
    if (line.marker != KnownHostLine::Marker::None || !line_names_server(line, candidates)) return true;
    if (std::find(out.begin(), out.end(), line.key_type) == out.end()) out.push_back(line.key_type);
    return true;
  });
  return out;
}

}  // namespace wendrel
