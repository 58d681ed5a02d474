// LIST output of a server: split into lines, each read as a Unix or DOS line.
// The first eight bytes choose the current time (which decides the year of
// dates written without one).

#include <cstring>

#include "ftp/ftp_error.h"
#include "ftp/ftp_listing.h"
#include "fuzz_entry.h"

using namespace wendrel;

WENDREL_FUZZ_ENTRY(ftp_listing) {
  std::int64_t now = 1718000000;  // June 2024
  if (size >= 8) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, 8);
    // The clock, not the server, gives this: keep it between 1970 and 2100.
    now = static_cast<std::int64_t>(raw % 4102444800u);
    data += 8;
    size -= 8;
  }
  const std::string text(fuzz::as_text(data, size));
  auto lines = split_listing_lines(text);
  // Lines keep the server's bytes (a name need not be UTF-8), never a line end.
  for (const auto& line : lines) WENDREL_FUZZ_CHECK(ftp_listing, !line.empty() && line.find('\n') == std::string::npos);
  for (const FileEntry& e : parse_listing(lines, now)) {
    WENDREL_FUZZ_CHECK(ftp_listing, !e.name.empty() && e.name != "." && e.name != "..");
    WENDREL_FUZZ_CHECK(ftp_listing, e.name.find('/') == std::string::npos);
    // The name is bytes of one of the lines, taken as they came.
    bool within = false;
    for (const auto& line : lines) within = within || line.find(e.name) != std::string::npos;
    WENDREL_FUZZ_CHECK(ftp_listing, within);
  }
  // The raw text as one line too (invalid UTF-8 and NUL bytes included).
  (void)parse_list_line(text, now);
}
