// Links handed to the program (its command line, a second start, the desktop):
// the URL parser and the two readers of argument lists built on it.

#include "fuzz_entry.h"
#include "links/links.h"
#include "links/url.h"

using namespace wendrel::app;

WENDREL_FUZZ_ENTRY(sftp_url) {
  auto text = wendrel::fuzz::as_text(data, size);
  auto url = parse_url(text);
  if (url) {
    WENDREL_FUZZ_CHECK(sftp_url, !url->scheme.empty() && url->href.rfind(url->scheme + ":", 0) == 0);
    // A serialisation is a URL itself.
    WENDREL_FUZZ_CHECK(sftp_url, parse_url(url->href).has_value());
  }
  // The input as an argument list, one argument per NUL-separated piece.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= text.size() && args.size() < 16) {
    std::size_t nul = text.find('\0', start);
    if (nul == std::string_view::npos) nul = text.size();
    args.emplace_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  (void)start_links(args);
  auto second = second_start_links(args);
  WENDREL_FUZZ_CHECK(sftp_url, second.size() <= 1);
}
