// A known_hosts file as a user or another program left it: every line read,
// the file judged for a host and key, and the base64 reader on its own. The
// part after the first NUL is the host and the key presented.

#include "base/base64.h"
#include "fuzz_entry.h"
#include "ssh/known_hosts_file.h"

using namespace wendrel;

WENDREL_FUZZ_ENTRY(known_hosts) {
  auto [text, rest] = fuzz::split_at_nul(fuzz::as_text(data, size));
  auto [host_part, key] = fuzz::split_at_nul(rest);
  const std::string host(host_part.empty() ? std::string_view("example.org") : host_part);
  KnownHostsLines lines(text);
  while (auto line = lines.next()) {
    auto parsed = parse_known_hosts_line(*line);
    if (!parsed) continue;
    WENDREL_FUZZ_CHECK(known_hosts, !parsed->key_type.empty());
    for (const auto& pattern : parsed->hosts) (void)known_host_pattern_matches(pattern, host);
  }
  (void)check_known_hosts_text(text, host, 22, key);
  (void)check_known_hosts_text(text, host, 2222, key);
  (void)known_hosts_text_revokes(text, key);
  (void)known_host_key_types(text, host, 2222);

  auto decoded = base64_decode(text);
  if (decoded) {
    // What the reader accepts it writes back the same bytes.
    WENDREL_FUZZ_CHECK(known_hosts, base64_decode(base64_encode(*decoded)) == decoded);
    WENDREL_FUZZ_CHECK(known_hosts, base64_decode(base64_encode(*decoded, false)) == decoded);
  }
  const std::string_view bytes = text;
  WENDREL_FUZZ_CHECK(known_hosts, base64_decode(base64_encode(bytes)) == std::string(bytes));
}
