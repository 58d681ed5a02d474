#pragma once
// minisign signatures (Ed25519 over the BLAKE2b-512 hash of the data, the
// "ED" form) checked with libsodium against the manifest's public key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel::app {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The manifest's form: base64 of the public key file's text (a comment line
// and the key line, the base64 of "Ed", the key id and the key). An error
// text when it is not one.
struct KeyOrError {
  std::optional<MinisignKey> key;
  std::string error;
};
KeyOrError parse_manifest_pubkey(std::string_view encoded);

// What a verified signature says: its trusted comment.
struct VerifiedSignature {
  std::string trusted_comment;
};
struct VerifyResult {
  std::optional<VerifiedSignature> ok;
  std::string error;
};

// `signature` is the feed's form: base64 of the .minisig file's text (the
// file's own text is accepted as well). Checks the key id, the signature over
// `data` and the global signature over the trusted comment.
VerifyResult verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data);

// The version a trusted comment names in its field "version:<v>", if any.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace wendrel::app
