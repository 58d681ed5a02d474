/*
 * Turns the connection form's JSON into a ConnectRequest in two steps. Decoding checks each value
 * against one field table and yields an object with every key present and of the right type.
 * Building then reads that object without checking it again, so it must only be given decoded
 * forms. Mismatches come back as text, and an unknown protocol is found only in the second step.
 */
#include "sessions/connect_form.h"

#include <array>

#include "base/utf8.h"
#include "dispatch/args.h"
#include "local/local_files.h"

namespace wendrel::app {

namespace {

enum class FieldKind { Text, Port, Bool };

struct FormField {
  const char* key;
  FieldKind kind;
  bool required;
};

// The order is part of the format, since an array form is matched to these rows by position. The
// required fields stand first, so a short array may leave out only optional ones. The count also
// appears as "17 elements" in an error text below.
constexpr std::array<FormField, 17> kFields = {{
    {"protocol", FieldKind::Text, true},
    {"host", FieldKind::Text, true},
    {"port", FieldKind::Port, true},
    {"username", FieldKind::Text, true},
    {"password", FieldKind::Text, true},
    {"auth_mode", FieldKind::Text, false},
    {"key_path", FieldKind::Text, false},
    {"bucket", FieldKind::Text, false},
    {"region", FieldKind::Text, false},
    {"path", FieldKind::Text, false},
    {"use_jump", FieldKind::Bool, false},
    {"jump_host", FieldKind::Text, false},
    {"jump_port", FieldKind::Port, false},
    {"jump_user", FieldKind::Text, false},
    {"jump_password", FieldKind::Text, false},
    {"jump_auth_mode", FieldKind::Text, false},
    {"jump_key_path", FieldKind::Text, false},
}};

// Checks one value against its field; the mismatch text, or nothing.
std::optional<std::string> check(const FormField& f, const nlohmann::json& v) {
  switch (f.kind) {
    case FieldKind::Text:
      if (!v.is_string()) return "invalid type: " + describe_json_kind(v) + ", expected a string";
      return std::nullopt;
    case FieldKind::Bool:
      if (!v.is_boolean()) return "invalid type: " + describe_json_kind(v) + ", expected a boolean";
      return std::nullopt;
    case FieldKind::Port:
      // A non-negative integer may be held by the JSON library as signed or unsigned, so both are
      // let through to the range test: 65535 passes, 65536 does not. A fraction such as 22.0 is
      // not an integer and ends at the type mismatch.
      if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        if (v.get<std::uint64_t>() > 65535) return std::string("invalid value: an integer out of range, expected u16");
        return std::nullopt;
      }
      if (v.is_number_integer()) return std::string("invalid value: a negative integer, expected u16");
      return "invalid type: " + describe_json_kind(v) + ", expected u16";
  }
  return std::nullopt;
}

// Each default has the JSON type that check accepts for the field, so a filled-in value reads back
// like a sent one.
nlohmann::json default_of(const FormField& f) {
  switch (f.kind) {
    case FieldKind::Text: return "";
    case FieldKind::Port: return 0;
    case FieldKind::Bool: return false;
  }
  return nullptr;
}

// SFTP credential by the form's auth mode: "agent", "key", else password.
Credential sftp_credential(const std::string& mode, const std::string& key_path, const std::string& password) {
  if (mode == "agent") return credential::Agent{};
  if (mode == "key") {
    credential::KeyFile k;
    k.path = expand_home(key_path);
    // The form's one password field doubles as the key's passphrase; when it is empty the
    // passphrase is left unset.
    if (!password.empty()) k.passphrase = password;
    return k;
  }
  // Any other mode lands here, including the empty text that stands in for an omitted one.
  return credential::Password{password};
}

}  // namespace

std::optional<nlohmann::json> decode_connect_form(const nlohmann::json& form, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<nlohmann::json> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  nlohmann::json out = nlohmann::json::object();
  if (form.is_array()) {
    const size_t n = form.size();
    if (n > kFields.size()) return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    for (size_t i = 0; i < kFields.size(); ++i) {
      const FormField& f = kFields[i];
      // An array may stop early once the required values are in: with 5 values the other 12 get
      // defaults, while with 4 the password is missing and the form fails.
      if (i >= n) {
        if (f.required)
          return fail("invalid length " + std::to_string(n) + ", expected struct ConnectForm with 17 elements");
        out[f.key] = default_of(f);
        continue;
      }
      if (auto bad = check(f, form[i])) return fail(*bad);
      out[f.key] = form[i];
    }
    return out;
  }
  if (!form.is_object()) return fail("invalid type: " + describe_json_kind(form) + ", expected struct ConnectForm");
  // Every present known key is checked first, in the form's own key order,
  // then the first missing required key is named.
  for (auto it = form.begin(); it != form.end(); ++it) {
    // A key that matches no row is dropped without an error, so the result holds known keys only.
    for (const FormField& f : kFields) {
      if (it.key() != f.key) continue;
      if (auto bad = check(f, it.value())) return fail(*bad);
      out[f.key] = it.value();
    }
  }
  for (const FormField& f : kFields) {
    // Only absent keys get a default; a key sent as null has already failed its check above.
    if (out.contains(f.key)) continue;
    if (f.required) return fail(std::string("missing field `") + f.key + "`");
    out[f.key] = default_of(f);
  }
  return out;
}

// Needs the object decode_connect_form returns: at() throws on a missing key and get() on a wrong
// type, and the port's u16 range was checked there, not here.
std::variant<ConnectRequest, std::string> build_connect_request(
    const nlohmann::json& form, const std::optional<std::string>& trust_fingerprint,
    const std::optional<std::string>& trust_jump_fingerprint) {
  const std::string protocol = form.at("protocol").get<std::string>();
  ConnectConfig c;
  if (protocol == "sftp") c.protocol = ProtocolKind::Sftp;
  else if (protocol == "ftp") c.protocol = ProtocolKind::Ftp;
  else if (protocol == "ftps") c.protocol = ProtocolKind::Ftps;
  else if (protocol == "s3") c.protocol = ProtocolKind::S3;
  else return "unknown protocol: " + protocol;

  const auto text = [&](const char* key) { return form.at(key).get<std::string>(); };
  const std::string password = text("password");
  // Only SFTP looks at auth_mode and key_path; the other protocols use the password whatever those
  // fields say.
  if (c.protocol == ProtocolKind::Sftp)
    c.credential = sftp_credential(text("auth_mode"), name_from_text(text("key_path")), password);
  else c.credential = credential::Password{password};
  c.host = text("host");
  c.user = text("username");
  c.port = form.at("port").get<std::uint16_t>();
  if (c.protocol == ProtocolKind::S3) {
    // Empty text means not given, so the config's own initial value stays.
    if (!text("bucket").empty()) c.bucket = text("bucket");
    if (!text("region").empty()) c.region = text("region");
  }
  if (c.protocol == ProtocolKind::Sftp && form.at("use_jump").get<bool>() && !text("jump_host").empty()) {
    JumpConfig j;
    j.host = text("jump_host");
    j.user = text("jump_user");
    j.credential =
        sftp_credential(text("jump_auth_mode"), name_from_text(text("jump_key_path")), text("jump_password"));
    const auto jp = form.at("jump_port").get<std::uint16_t>();
    // An omitted jump_port was decoded as 0, which becomes 22 here; 2222 stays 2222. The target's
    // own port gets no such replacement and is passed on as sent, 0 included.
    j.port = jp == 0 ? 22 : jp;
    if (trust_jump_fingerprint) j.trust = trust::Expected{*trust_jump_fingerprint};
    else j.trust = trust::NotGiven{};
    c.jump = std::move(j);
  }
  if (trust_fingerprint) c.trust = trust::Expected{*trust_fingerprint};
  else c.trust = trust::NotGiven{};
  ConnectRequest r;
  r.config = std::move(c);
  r.start_path = name_from_text(text("path"));  // a folder the page showed comes in its page form
  return r;
}

// Exactly one half of the answer is filled: the decoded object with an empty error, or no object
// and the mismatch text.
RecordDecoding connect_form_record(const nlohmann::json& form) {
  std::string error;
  auto decoded = decode_connect_form(form, &error);
  if (!decoded) return {std::nullopt, error};
  return {std::move(decoded), {}};
}

}  // namespace wendrel::app
