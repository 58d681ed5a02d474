/*
 * Adapts the preferences functions to JSON arguments and replies: prefs_record fills absent keys
 * with defaults and drops unknown ones, while save_prefs_record decodes its input itself and needs
 * no earlier call.
 */
#include "prefs/prefs_commands.h"

#include "prefs/prefs.h"

namespace wendrel::app {

RecordDecoding prefs_record(const nlohmann::json& value) {
  std::string error;
  auto decoded = decode_prefs(value, &error);
  if (!decoded) return {std::nullopt, error};
  return {nlohmann::json(prefs_to_json(*decoded)), {}};
}

nlohmann::json load_prefs_reply() { return nlohmann::json(prefs_to_json(load_prefs())); }

std::optional<std::string> save_prefs_record(const nlohmann::json& record) {
  auto prefs = decode_prefs(record);
  if (!prefs) return std::string("invalid preferences");
  return save_prefs(*prefs);
}

}  // namespace wendrel::app
