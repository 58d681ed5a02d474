#pragma once
// The URL parser of the web platform, for absolute URLs: it answers the URL's
// serialisation (scheme lower-cased, default port dropped, path and user
// parts percent-encoded, dot segments resolved), or none when the text is not
// a URL.

#include <optional>
#include <string>
#include <string_view>

namespace wendrel::app {

struct ParsedUrl {
  std::string scheme;  // lower case, without ":"
  std::string href;    // the serialisation
};

std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace wendrel::app
