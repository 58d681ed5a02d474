#include "ops/masks.h"

#include <array>
#include <cstdint>

namespace wendrel {

namespace {

// The length of a Unicode White_Space character at the start of s (0 when s
// does not start with one).
std::size_t leading_space_len(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;  // U+0085, U+00A0
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
      return 3;                                            // U+2000..U+200A, U+2028, U+2029, U+202F
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// The length of a White_Space character at the end of s (0 when none).
std::size_t trailing_space_len(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (leading_space_len(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view trim_space(std::string_view s) {
  while (std::size_t n = leading_space_len(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space_len(s)) s.remove_suffix(n);
  return s;
}

unsigned char fold(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The position of the first occurrence of needle (non-empty) in hay, compared
// with folding, or npos. Knuth-Morris-Pratt, so the search is linear in both.
std::size_t find_folded(std::string_view hay, std::string_view needle) {
  std::array<std::uint32_t, 64> small{};
  std::vector<std::uint32_t> large;
  std::uint32_t* fail = small.data();
  if (needle.size() > small.size()) {
    large.resize(needle.size());
    fail = large.data();
  }
  fail[0] = 0;
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && fold(needle[i]) != fold(needle[k])) k = fail[k - 1];
    if (fold(needle[i]) == fold(needle[k])) ++k;
    fail[i] = static_cast<std::uint32_t>(k);
  }
  for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && fold(hay[i]) != fold(needle[k])) k = fail[k - 1];
    if (fold(hay[i]) == fold(needle[k])) ++k;
    if (k == needle.size()) return i + 1 - k;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<ExcludeMask> next_mask(std::string_view text, std::size_t& pos) {
  while (pos <= text.size()) {
    std::size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim_space(text.substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty()) continue;
    ExcludeMask mask;
    if (piece.back() == '/') {
      piece.remove_suffix(1);
      mask.dir_only = true;
    }
    mask.pattern = std::string(piece);
    return mask;
  }
  return std::nullopt;
}

MaskList parse_masks(std::string_view text) {
  MaskList masks;
  std::size_t pos = 0;
  while (auto mask = next_mask(text, pos)) masks.push_back(std::move(*mask));
  return masks;
}

// A pattern is its literal pieces between the "*"s. Without a "*" the name
// must equal the pattern. Otherwise the first piece must start the name, the
// last must end it, and the pieces between may be found from left to right:
// taking each at its leftmost place leaves the most room for the rest, so the
// first place found is as good as any and nothing needs retrying.
bool glob_match(std::string_view pattern, std::string_view name) {
  const std::size_t first_star = pattern.find('*');
  if (first_star == std::string_view::npos) return equal_folded(pattern, name);
  const std::size_t last_star = pattern.rfind('*');
  const std::string_view head = pattern.substr(0, first_star);
  const std::string_view tail = pattern.substr(last_star + 1);
  if (head.size() + tail.size() > name.size()) return false;
  if (!equal_folded(head, name.substr(0, head.size()))) return false;
  if (!equal_folded(tail, name.substr(name.size() - tail.size()))) return false;

  std::string_view rest = name.substr(head.size(), name.size() - head.size() - tail.size());
  std::string_view middle;
  if (last_star > first_star) middle = pattern.substr(first_star + 1, last_star - first_star - 1);
  while (!middle.empty()) {
    const std::size_t star = middle.find('*');
    const std::string_view piece = middle.substr(0, star);
    middle = (star == std::string_view::npos) ? std::string_view{} : middle.substr(star + 1);
    if (piece.empty()) continue;
    const std::size_t at = find_folded(rest, piece);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + piece.size());
  }
  return true;
}

bool is_excluded(const MaskList& masks, std::string_view name, bool is_folder) {
  for (const ExcludeMask& mask : masks) {
    if (mask.dir_only && !is_folder) continue;
    if (glob_match(mask.pattern, name)) return true;
  }
  return false;
}

}  // namespace wendrel
