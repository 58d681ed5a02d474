#pragma once
// Quoting texts for the remote POSIX shell: the whole text in single quotes,
// every "'" written "'\''", so the shell sees it as one word, unchanged.

#include <string>

namespace wendrel::app {

// An item name for a command's argument list: a text beginning with "-"
// first gets "./" in front, so no command takes it for an option
// (-a b → './-a b', it's → 'it'\''s').
std::string shell_quote(const std::string& text);

// The same quoting without the "./" rule, for folders given after "--" and
// for message texts.
std::string shell_quote_plain(const std::string& text);

}  // namespace wendrel::app
