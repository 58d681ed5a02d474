// The connection form of connect_session: checked, defaults filled in, and
// turned into the core's connection record. The part after the first NUL is
// the fingerprint the user accepted, when there is one.

#include "fuzz_entry.h"
#include "sessions/connect_form.h"

using namespace wendrel::app;

WENDREL_FUZZ_ENTRY(connect_form) {
  auto [text, fingerprint] = wendrel::fuzz::split_at_nul(wendrel::fuzz::as_text(data, size));
  nlohmann::json form = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (form.is_discarded()) return;
  std::string error;
  auto decoded = decode_connect_form(form, &error);
  if (!decoded) return;
  WENDREL_FUZZ_CHECK(connect_form, decoded->is_object() && decoded->size() == 17);
  // What the form gives back is a form again, with the same meaning.
  WENDREL_FUZZ_CHECK(connect_form, decode_connect_form(*decoded, &error) == decoded);
  std::optional<std::string> trust;
  if (text.size() < size) trust = std::string(fingerprint);
  auto request = build_connect_request(*decoded, trust);
  // The start folder is the form's, as sent (empty: the login folder).
  if (auto* r = std::get_if<ConnectRequest>(&request))
    WENDREL_FUZZ_CHECK(connect_form, r->start_path == (*decoded)["path"].get<std::string>());
}
