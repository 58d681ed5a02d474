/*
 * Orders site names without regard to case. sort_sites compares through compare_site_names, which
 * lower-cases both names afresh for each comparison and looks at the resulting bytes.
 * unicode_lowercase decodes the whole text into code points before it maps them, because the sigma
 * rule has to look both back and ahead.
 */
#include "sites/site_order.h"

#include <glib.h>

#include <algorithm>

namespace wendrel::app {
namespace {

bool is_cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

// Case_Ignorable: marks, format characters, modifier letters and symbols, and
// the word-internal punctuation of the Unicode word-break rules.
bool is_case_ignorable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL: return true;
    default: break;
  }
  switch (c) {
    case 0x27:
    case 0x2E:
    case 0x3A:
    case 0xB7:
    case 0x387:
    case 0x5F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A: return true;
    default: return false;
  }
}

void append_utf8(std::string& out, gunichar c) {
  char buf[6];
  const gint n = g_unichar_to_utf8(c, buf);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string unicode_lowercase(std::string_view utf8) {
  std::vector<gunichar> cps;
  const char* p = utf8.data();
  const char* end = utf8.data() + utf8.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Advancing one byte lets decoding pick up again at the next character. The value is then
      // treated as a code point: a stray byte 0xC0 becomes U+00C0, is lowered to U+00E0 and is
      // written as two bytes.
      cps.push_back(static_cast<unsigned char>(*p));  // not UTF-8: keep the byte's value
      ++p;
      continue;
    }
    cps.push_back(c);
    p = g_utf8_next_char(p);
  }
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const gunichar c = cps[i];
    if (c == 0x130) {  // İ: i followed by a combining dot above
      append_utf8(out, 0x69);
      append_utf8(out, 0x307);
    } else if (c == 0x3A3) {  // Σ: final form after a cased letter that no cased letter follows
      // Each scan skips ignorable characters and lets the first other one decide. In "ΑΣ." the
      // full stop is skipped and nothing follows, so the sigma becomes ς; a lone "Σ" has no letter
      // before it and becomes σ.
      bool before = false, after = false;
      for (std::size_t j = i; j-- > 0;) {
        if (is_case_ignorable(cps[j])) continue;
        before = is_cased(cps[j]);
        break;
      }
      for (std::size_t j = i + 1; j < cps.size(); ++j) {
        if (is_case_ignorable(cps[j])) continue;
        after = is_cased(cps[j]);
        break;
      }
      append_utf8(out, before && !after ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, g_unichar_tolower(c));
    }
  }
  return out;
}

bool compare_site_names(std::string_view a, std::string_view b) {
  const std::string la = unicode_lowercase(a), lb = unicode_lowercase(b);
  return std::lexicographical_compare(la.begin(), la.end(), lb.begin(), lb.end(), [](char x, char y) {
    // Plain char may be signed, which would put bytes from 0x80 up before ASCII; as unsigned, "z"
    // (0x7A) sorts before "é" (0xC3 0xA9).
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

void sort_sites(std::vector<Site>& sites) {
  std::stable_sort(sites.begin(), sites.end(),
                   [](const Site& x, const Site& y) { return compare_site_names(x.name, y.name); });
}

}  // namespace wendrel::app
