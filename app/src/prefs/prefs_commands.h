#pragma once
// The preferences commands and the decoder of their Prefs argument.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/args.h"

namespace wendrel::app {

// The Prefs record argument: decoded and given back with all eight keys.
RecordDecoding prefs_record(const nlohmann::json& value);

// load_prefs: the record as the front-end takes it.
nlohmann::json load_prefs_reply();

// save_prefs: "invalid preferences" for a record that does not decode, else
// the writer's error text, or none when it was saved.
std::optional<std::string> save_prefs_record(const nlohmann::json& record);

}  // namespace wendrel::app
