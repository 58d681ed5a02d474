#pragma once
// Standard base64 (RFC 4648 alphabet, one line): the key fields of known-hosts
// lines and fingerprints, pictures for the viewer, and the update feed's
// signatures and key.

#include <optional>
#include <string>
#include <string_view>

namespace wendrel {

// With "=" padding, or without (the "SHA256:" fingerprints).
std::string base64_encode(std::string_view bytes, bool pad = true);

// Nothing when the text is not base64. Padding is optional unless
// `padding_required`, which also refuses bits left over in the last character.
std::optional<std::string> base64_decode(std::string_view text, bool padding_required = false);

}  // namespace wendrel
