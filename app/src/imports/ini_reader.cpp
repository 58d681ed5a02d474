/*
 * Splits INI text into sections in a single pass, trimming multi-byte white space as well as
 * ASCII, and decodes percent-encoded names in a separate step. Values leave parse_ini still
 * encoded, so decoding is up to the caller. The trimmer returns a view into its input, which must
 * outlive that view.
 */
#include "imports/ini_reader.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"

namespace wendrel::app {
namespace {

// Length of the Unicode white-space character at the start of s, or 0.
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // Multi-byte white space: U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000.
  static constexpr std::array<std::string_view, 17> kSpaces = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
      "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
      "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf"};
  for (auto sp : kSpaces)
    if (s.starts_with(sp)) return sp.size();
  if (s.starts_with("\xe2\x81\x9f") || s.starts_with("\xe3\x80\x80")) return 3;
  return 0;
}

// Tries suffixes of one to three bytes and accepts one only if a single white-space character
// fills it exactly. For text ending in c2 a0, the one-byte tail a0 fails and the two-byte tail
// matches.
std::size_t space_at_end(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    auto tail = s.substr(s.size() - n);
    if (space_at_start(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (auto n = space_at_start(s)) s.remove_prefix(n);
  while (auto n = space_at_end(s)) s.remove_suffix(n);
  return s;
}

std::vector<IniSection> parse_ini(std::string_view text) {
  std::vector<IniSection> sections;
  for (;;) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
    } else if (auto eq = line.find('='); eq != std::string_view::npos && !sections.empty()) {
      // Only the first "=" splits, and space after it stays: "a = b=c" gives key "a" and value "
      // b=c".
      sections.back().values[std::string(trim_unicode_space(line.substr(0, eq)))] = std::string(line.substr(eq + 1));
    }
    if (nl == std::string_view::npos) break;
  }
  return sections;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Both digits must lie inside the text: in "%41" i + 2 is 2 and the size 3, so it becomes "A",
    // while a final "%4" is copied as it stands.
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      int hi = hex_value(bytes[i + 1]);
      int lo = hex_value(bytes[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
        continue;
      }
    }
    out.push_back(bytes[i]);
  }
  // Checked only after decoding, since one character's bytes may arrive as several escapes, as in
  // "%C3%A9".
  return to_valid_utf8(out);
}

}  // namespace wendrel::app
