/*
 * Builds single-quoted shell words; shell_quote only decides on the prefix and leaves the quoting
 * to shell_quote_plain.
 */
#include "archive/shell_quote.h"

namespace wendrel::app {

std::string shell_quote_plain(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Closes the quotes, adds an escaped quote and reopens them.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string shell_quote(const std::string& text) {
  if (!text.empty() && text.front() == '-') return shell_quote_plain("./" + text);
  return shell_quote_plain(text);
}

}  // namespace wendrel::app
