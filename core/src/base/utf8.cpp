#include "base/utf8.h"

namespace wendrel {

namespace {

// At s[i]: the length of the valid sequence there (valid = true), or of the
// maximal invalid subpart to replace with one U+FFFD (valid = false).
size_t sequence_at(std::string_view s, size_t i, bool& valid) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  valid = true;
  if (c < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;  // no surrogates
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else {
    valid = false;
    return 1;
  }
  size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!fits) break;
  }
  if (k == need + 1) return k;
  valid = false;
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    bool valid = false;
    i += sequence_at(s, i, valid);
    if (!valid) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool valid = false;
    const size_t len = sequence_at(s, i, valid);
    if (valid) out.append(s.substr(i, len));
    else out += "\xEF\xBF\xBD";
    i += len;
  }
  return out;
}

std::size_t unfinished_utf8_tail(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

namespace {

// The first byte of an escape's UTF-8 form, F4 8F BE 80 .. F4 8F BF BF.
constexpr unsigned char kEscapeLead[2] = {0xF4, 0x8F};

// Whether the valid sequence s[i, i+len) is a character of the escape range.
bool is_escape_char(std::string_view s, size_t i, size_t len) {
  return len == 4 && static_cast<unsigned char>(s[i]) == kEscapeLead[0] &&
         static_cast<unsigned char>(s[i + 1]) == kEscapeLead[1] &&
         (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE;
}

void append_escape(std::string& out, unsigned char b) {
  // U+10FF00 + b for b in 0x80..0xFF: F4 8F, then BE or BF, then 80 + (b & 0x3F).
  out += static_cast<char>(kEscapeLead[0]);
  out += static_cast<char>(kEscapeLead[1]);
  out += static_cast<char>(b < 0xC0 ? 0xBE : 0xBF);
  out += static_cast<char>(0x80 | (b & 0x3F));
}

}  // namespace

bool name_needs_text_escape(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    bool valid = false;
    const size_t len = sequence_at(name, i, valid);
    if (!valid || is_escape_char(name, i, len)) return true;
    i += len;
  }
  return false;
}

std::string name_to_text(std::string_view name) {
  if (!name_needs_text_escape(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() * 2);
  for (size_t i = 0; i < name.size();) {
    bool valid = false;
    const size_t len = sequence_at(name, i, valid);
    if (valid && !is_escape_char(name, i, len)) out.append(name.substr(i, len));
    else
      for (size_t k = 0; k < len; ++k) append_escape(out, static_cast<unsigned char>(name[i + k]));
    i += len;
  }
  return out;
}

std::string name_from_text(std::string_view text) {
  if (text.find(static_cast<char>(kEscapeLead[0])) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool valid = false;
    const size_t len = sequence_at(text, i, valid);
    if (valid && is_escape_char(text, i, len)) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      const auto fourth = static_cast<unsigned char>(text[i + 3]);
      out += static_cast<char>((third == 0xBE ? 0x80 : 0xC0) | (fourth & 0x3F));
    } else {
      // Whatever is not an escape stays as it came, invalid bytes included.
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace wendrel
