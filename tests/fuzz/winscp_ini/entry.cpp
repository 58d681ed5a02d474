// A WinSCP.ini export as a user may hand it in: its sections and values read,
// every name and value percent-decoded, and the trimming of Unicode blanks.

#include "base/utf8.h"
#include "fuzz_entry.h"
#include "imports/ini_reader.h"

using namespace wendrel::app;

WENDREL_FUZZ_ENTRY(winscp_ini) {
  const std::string_view text = wendrel::fuzz::as_text(data, size);
  for (const auto& section : parse_ini(text)) {
    WENDREL_FUZZ_CHECK(winscp_ini, section.name.find('\n') == std::string::npos);
    WENDREL_FUZZ_CHECK(winscp_ini, wendrel::is_valid_utf8(percent_decode(section.name)));
    for (const auto& [key, value] : section.values) {
      WENDREL_FUZZ_CHECK(winscp_ini, key.find('\n') == std::string::npos);
      WENDREL_FUZZ_CHECK(winscp_ini, wendrel::is_valid_utf8(percent_decode(value)));
    }
  }
  // Trimming is idempotent and only ever shortens.
  const std::string_view once = trim_unicode_space(text);
  WENDREL_FUZZ_CHECK(winscp_ini, once.size() <= text.size());
  WENDREL_FUZZ_CHECK(winscp_ini, trim_unicode_space(once) == once);
  // Decoding widens at most threefold: an invalid byte becomes U+FFFD.
  WENDREL_FUZZ_CHECK(winscp_ini, percent_decode(text).size() <= 3 * text.size());
}
