// A name's bytes, any at all, and its text form for the page: the text is
// valid UTF-8 and gives back exactly the name; a text the page sends (any
// bytes, as a hostile page could) decodes without fault, and the text of
// what it decodes to decodes to the same bytes again.

#include "base/utf8.h"
#include "fuzz_entry.h"

using namespace wendrel;

WENDREL_FUZZ_ENTRY(name_text) {
  const std::string name(fuzz::as_text(data, size));
  const std::string text = name_to_text(name);
  WENDREL_FUZZ_CHECK(name_text, is_valid_utf8(text));
  WENDREL_FUZZ_CHECK(name_text, name_from_text(text) == name);
  WENDREL_FUZZ_CHECK(name_text, name_needs_text_escape(name) == (text != name));
  const std::string bytes = name_from_text(name);
  WENDREL_FUZZ_CHECK(name_text, name_from_text(name_to_text(bytes)) == bytes);
}
