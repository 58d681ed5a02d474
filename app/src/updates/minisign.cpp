/*
 * Decides whether a downloaded package was signed by the holder of the updater's key.
 * parse_manifest_pubkey turns the manifest's text into a MinisignKey, which verify_minisign checks
 * a signature against in two steps: first the package's hash, then the trusted comment. Only a
 * comment that passed both comes back, and signed_version can then read the version from it.
 * Failures are reported as an error text beside an empty optional.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/base64.h"

namespace wendrel::app {
namespace {

// The manifest's key and the feed's signatures: padded base64 only.
std::optional<std::string> from_base64(std::string_view text) { return base64_decode(text, /*padding_required=*/true); }

// Views into `text`, which must outlive them. CRLF and LF endings both work, and a final line
// break adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// sodium_init answers 1 when the library is already initialised, so only a negative result is a
// failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

KeyOrError parse_manifest_pubkey(std::string_view encoded) {
  const std::string bad = "The updater's public key is not a minisign public key";
  auto text = from_base64(encoded);
  if (!text) return {std::nullopt, bad};
  auto lines = lines_of(*text);
  if (lines.size() < 2) return {std::nullopt, bad};
  auto raw = from_base64(lines[1]);
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return {std::nullopt, bad};
  MinisignKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.public_key.begin());
  return {key, ""};
}

VerifyResult verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data) {
  if (!sodium_ready()) return {std::nullopt, "The signature check could not start (libsodium)"};
  std::string text(signature);
  // The file's own text starts with this comment; anything else has to be its base64 form.
  if (text.rfind("untrusted comment:", 0) != 0) {
    auto decoded = from_base64(signature);
    if (!decoded) return {std::nullopt, "The update signature is not a minisign signature"};
    text = std::move(*decoded);
  }
  auto lines = lines_of(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() < 4 || lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    return {std::nullopt, "The update signature is not a minisign signature"};
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature itself.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return {std::nullopt, "The update signature is not a minisign signature"};
  if (sig->compare(0, 2, "ED") != 0)
    return {std::nullopt, "The update signature uses an algorithm other than minisign's prehashed Ed25519"};
  // The id only picks out a wrong key for a clearer message; the proof is the signature check
  // below.
  if (std::memcmp(key.key_id.data(), sig->data() + 2, key.key_id.size()) != 0)
    return {std::nullopt, "The update was signed with a key other than the updater's public key"};

  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  if (crypto_sign_verify_detached(sig_bytes, hash.data(), hash.size(), key.public_key.data()) != 0)
    return {std::nullopt, "The update's signature does not match the downloaded package"};

  std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this package's signature.
  std::string signed_part(sig->data() + 10, crypto_sign_BYTES);
  signed_part.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.public_key.data()) != 0)
    return {std::nullopt, "The update signature's trusted comment does not verify"};
  return {VerifiedSignature{std::string(trusted)}, ""};
}

// Takes the first matching word between spaces or tabs: "timestamp:5 version:1.2.3" gives "1.2.3".
// A bare "version:" is passed over.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view field = "version:";
  std::size_t pos = 0;
  while (pos < trusted_comment.size()) {
    auto end = trusted_comment.find_first_of(" \t", pos);
    std::string_view word =
        trusted_comment.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (word.substr(0, field.size()) == field && word.size() > field.size())
      return std::string(word.substr(field.size()));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace wendrel::app
