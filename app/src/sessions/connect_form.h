#pragma once
// The connection form the front-end sends to connect_session, and the core's
// ConnectConfig built from it.

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/records.h"
#include "dispatch/args.h"

namespace wendrel::app {

// Checks a form (an object with the form's keys, or an array of its values in
// order) and gives it back as an object holding all 17 keys, defaults filled
// in. On a mismatch *error describes it without repeating any value.
std::optional<nlohmann::json> decode_connect_form(const nlohmann::json& form, std::string* error);

// The ConnectForm record argument of connect_session, through decode_connect_form.
RecordDecoding connect_form_record(const nlohmann::json& form);

struct ConnectRequest {
  ConnectConfig config;
  std::string start_path;  // empty: the folder the server logs the user into
};

// Builds the config from a decoded form and the fingerprint the user
// accepted (none: NotGiven; any text, even empty: Expected), and the same
// for the jump host's key: a jump host's first-seen key is asked about like
// the target's, and stored only when it is the fingerprint the user
// confirmed for it. An unknown protocol gives the text "unknown protocol: {}".
std::variant<ConnectRequest, std::string> build_connect_request(
    const nlohmann::json& form, const std::optional<std::string>& trust_fingerprint,
    const std::optional<std::string>& trust_jump_fingerprint = std::nullopt);

}  // namespace wendrel::app
