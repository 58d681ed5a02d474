// A stored session password of a WinSCP.ini export, with the user and host
// names it is keyed to: the input is "<stored>\0<user>\0<host>".

#include "base/utf8.h"
#include "fuzz_entry.h"
#include "imports/stored_password.h"

using namespace wendrel::app;

WENDREL_FUZZ_ENTRY(stored_password) {
  auto [stored, rest] = wendrel::fuzz::split_at_nul(wendrel::fuzz::as_text(data, size));
  auto [user, host] = wendrel::fuzz::split_at_nul(rest);
  auto plain = read_stored_password(std::string(stored), std::string(user), std::string(host));
  if (!plain) return;
  WENDREL_FUZZ_CHECK(stored_password, wendrel::is_valid_utf8(*plain));
  // Two hex digits a byte: the plain text is never longer than the stored one.
  WENDREL_FUZZ_CHECK(stored_password, plain->size() * 2 <= stored.size());
}
