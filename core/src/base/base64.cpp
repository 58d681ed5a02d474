/*
 * Encoding packs three bytes at a time into a 24-bit number and cuts it into four 6-bit indexes
 * into the alphabet; decoding feeds 6-bit values into an accumulator and takes a byte out whenever
 * eight bits are there. Both directions share the one alphabet string, so a character's position
 * in it is its value.
 */
#include "base/base64.h"

#include <cstdint>

namespace wendrel {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes, bool pad) {
  const std::size_t rest = bytes.size() % 3;
  // Four bytes leave a rest of 1: 4 + 4 = 8 characters with padding, 4 + 2 = 6 without.
  std::string out;
  // Built in one buffer of its final length (pictures run to 25 MiB).
  out.resize(bytes.size() / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1));
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  std::size_t o = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) out[o++] = kAlphabet[(v >> 6) & 63];
    else if (pad) out[o++] = '=';
    if (pad) out[o++] = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, bool padding_required) {
  if (padding_required && text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++padding;
  }
  if (padding_required && padding > 2) return std::nullopt;
  // One character over a group of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "QQ==" gives 'A' with four zero bits over; "QR==" leaves a 1 there and is refused.
  if (padding_required && (acc & ((1U << bits) - 1U)) != 0) return std::nullopt;
  return out;
}

}  // namespace wendrel
