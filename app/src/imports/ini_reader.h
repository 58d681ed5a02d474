#pragma once
// The INI reading of a WinSCP.ini export and its percent-encoded names.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel::app {

struct IniSection {
  std::string name;
  std::map<std::string, std::string> values;  // a later key replaces an earlier one
};

// Sections in file order (same-named sections stay apart); lines before the
// first section and lines without "=" are ignored.
std::vector<IniSection> parse_ini(std::string_view text);

// "%" and two hex digits become that byte; everything else is copied; invalid
// UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view bytes);

// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace wendrel::app
