/*
 * Turns JSON into a Site and back. One table of keys and setters drives the reading of both forms:
 * an object is looked up key by key, an array is matched by position, and the first setter that
 * refuses a value ends the reading with its text. Writing is spelled out key by key, so a new
 * field must go into the table, the writer and the field count alike.
 */
#include "sites/site.h"

#include <array>
#include <functional>

#include "dispatch/args.h"

namespace wendrel::app {
namespace {

using Setter = std::function<std::optional<std::string>(Site&, const nlohmann::json&)>;

std::string invalid_type(const nlohmann::json& v, const char* expected) {
  return "invalid type: " + describe_json_kind(v) + ", expected " + expected;
}

// Like the other setter makers, binds one member of Site; the setter answers an error text and
// leaves the field as it was, or stores the value and answers nothing.
Setter text(std::string Site::*field) {
  return [field](Site& s, const nlohmann::json& v) -> std::optional<std::string> {
    if (!v.is_string()) return invalid_type(v, "a string");
    s.*field = v.get<std::string>();
    return std::nullopt;
  };
}

Setter u16(std::uint16_t Site::*field) {
  return [field](Site& s, const nlohmann::json& v) -> std::optional<std::string> {
    // The library counts unsigned numbers as integers too, and a positive number built from a
    // signed C++ value isn't marked unsigned, so the sign is tested apart. 65535 is stored, 65536
    // and -1 are invalid values, and 22.0 is a float and so an invalid type.
    if (v.is_number_unsigned() || v.is_number_integer()) {
      if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0)
        return "invalid value: integer `" + v.dump() + "`, expected u16";
      if (v.get<std::uint64_t>() > 65535) return "invalid value: integer `" + v.dump() + "`, expected u16";
      s.*field = static_cast<std::uint16_t>(v.get<std::uint64_t>());
      return std::nullopt;
    }
    return invalid_type(v, "u16");
  };
}

Setter flag(bool Site::*field) {
  return [field](Site& s, const nlohmann::json& v) -> std::optional<std::string> {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    s.*field = v.get<bool>();
    return std::nullopt;
  };
}

struct SiteField {
  const char* key;
  Setter set;
};

// The order is part of the format: an entry's index is its place in the array form, and the first
// kSiteRequiredCount entries, "name" to "username", are the required ones. Moving an entry changes
// both.
const std::array<SiteField, kSiteFieldCount>& fields() {
  static const std::array<SiteField, kSiteFieldCount> f = {{
      {"name", text(&Site::name)},
      {"protocol", text(&Site::protocol)},
      {"host", text(&Site::host)},
      {"port", u16(&Site::port)},
      {"username", text(&Site::username)},
      {"auth_mode", text(&Site::auth_mode)},
      {"key_path", text(&Site::key_path)},
      {"bucket", text(&Site::bucket)},
      {"region", text(&Site::region)},
      {"path", text(&Site::path)},
      {"use_jump", flag(&Site::use_jump)},
      {"jump_host", text(&Site::jump_host)},
      {"jump_port", u16(&Site::jump_port)},
      {"jump_user", text(&Site::jump_user)},
      {"jump_auth_mode", text(&Site::jump_auth_mode)},
      {"jump_key_path", text(&Site::jump_key_path)},
      {"save_password", flag(&Site::save_password)},
      {"color", text(&Site::color)},
  }};
  return f;
}

}  // namespace

SiteReading site_from_json(const nlohmann::json& v) {
  Site s;
  const auto& f = fields();
  if (v.is_object()) {
    for (std::size_t i = 0; i < f.size(); ++i) {
      auto it = v.find(f[i].key);
      if (it == v.end()) {
        // An absent later key keeps the default from Site. A key that is present with null isn't
        // absent: its setter refuses it.
        if (i < kSiteRequiredCount) return {std::nullopt, std::string("missing field `") + f[i].key + "`"};
        continue;
      }
      if (auto err = f[i].set(s, *it)) return {std::nullopt, *err};
    }
    return {std::move(s), {}};
  }
  if (v.is_array()) {
    if (v.size() < kSiteRequiredCount)
      return {std::nullopt, "invalid length " + std::to_string(v.size()) + ", expected struct Site with 18 elements"};
    if (v.size() > kSiteFieldCount)
      return {std::nullopt, "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"};
    // A short array fills the leading fields only: 6 elements set "name" to "auth_mode" and the
    // other 12 keep their defaults.
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto err = f[i].set(s, v[i])) return {std::nullopt, *err};
    return {std::move(s), {}};
  }
  return {std::nullopt, invalid_type(v, "struct Site")};
}

nlohmann::ordered_json site_to_json(const Site& s) {
  // The ordered type keeps the keys as inserted; the plain json type would sort them by name.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["name"] = s.name;
  o["protocol"] = s.protocol;
  o["host"] = s.host;
  o["port"] = s.port;
  o["username"] = s.username;
  o["auth_mode"] = s.auth_mode;
  o["key_path"] = s.key_path;
  o["bucket"] = s.bucket;
  o["region"] = s.region;
  o["path"] = s.path;
  o["use_jump"] = s.use_jump;
  o["jump_host"] = s.jump_host;
  o["jump_port"] = s.jump_port;
  o["jump_user"] = s.jump_user;
  o["jump_auth_mode"] = s.jump_auth_mode;
  o["jump_key_path"] = s.jump_key_path;
  o["save_password"] = s.save_password;
  o["color"] = s.color;
  return o;
}

RecordDecoding site_record(const nlohmann::json& v) {
  auto r = site_from_json(v);
  if (!r.site) return {std::nullopt, r.error};
  // Going through Site drops unknown keys and fills in defaults for absent optional ones. The
  // plain json type gives up the key order.
  return {nlohmann::json(site_to_json(*r.site)), {}};
}

}  // namespace wendrel::app
