#pragma once
// The saved-site record, its JSON forms and its reading rules.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/args.h"

namespace wendrel::app {

// One saved connection; the fields in the order of the file's keys.
struct Site {
  std::string name;
  std::string protocol;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string auth_mode;
  std::string key_path;
  std::string bucket;
  std::string region;
  std::string path;
  bool use_jump = false;
  std::string jump_host;
  std::uint16_t jump_port = 0;
  std::string jump_user;
  std::string jump_auth_mode;
  std::string jump_key_path;
  bool save_password = false;
  std::string color;

  bool operator==(const Site&) const = default;
};

inline constexpr std::size_t kSiteFieldCount = 18;
inline constexpr std::size_t kSiteRequiredCount = 5;

// A site from its object or array form; on failure the reader's text
// ("missing field `username`", "invalid length 4, expected struct Site with
// 18 elements", ...). Unknown keys of the object form are ignored.
struct SiteReading {
  std::optional<Site> site;
  std::string error;
};
SiteReading site_from_json(const nlohmann::json& v);

// The object form with all 18 keys in order.
nlohmann::ordered_json site_to_json(const Site& s);

// The "Site" command argument: decoded and given back with all 18 keys.
RecordDecoding site_record(const nlohmann::json& v);

}  // namespace wendrel::app
