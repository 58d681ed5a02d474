// The SIZE and MDTM reply readers over any reply text.

#include "ftp/ftp_transport.h"
#include "fuzz_entry.h"

using namespace wendrel;

WENDREL_FUZZ_ENTRY(ftp_size_mdtm) {
  const std::string text(fuzz::as_text(data, size));
  auto n = parse_size_reply(text);
  // A size is only ever read from decimal digits in the text.
  if (n) WENDREL_FUZZ_CHECK(ftp_size_mdtm, text.find_first_of("0123456789") != std::string::npos);
  (void)parse_mdtm_reply(text);
  FtpReply reply{227, text};
  (void)parse_pasv_port(reply);
}
