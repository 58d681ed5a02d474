/*
 * Turns one member of a command's JSON arguments into a typed value, or into a text saying why it
 * cannot be. decode_value finds the key, settles absent and null values, then picks a check by the
 * kind in the spec. The helpers return a bare reason, and the command and key are put around it
 * once, at the end. No state is kept between calls, so arguments can be decoded in any order.
 */
#include "dispatch/args.h"

#include "base/utf8.h"

namespace wendrel::app {
namespace {

std::string invalid(std::string_view command, std::string_view key, const std::string& inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + inner;
}

// For example, 5 sent for a text gives "invalid type: an integer, expected a string".
std::string mismatch(const nlohmann::json& v, const char* expected) {
  return "invalid type: " + describe_json_kind(v) + ", expected " + expected;
}

// A text holding NUL would reach the system cut short at the NUL and name
// another file ("b\0x" is "b"), so no command takes one.
std::optional<std::string> text_of(const nlohmann::json& v, const char* expected, std::string& out) {
  if (!v.is_string()) return mismatch(v, expected);
  const auto& s = v.get_ref<const std::string&>();
  // std::string knows its length, so the search sees past an embedded NUL where C string functions
  // would stop.
  if (s.find('\0') != std::string::npos)
    return std::string("invalid value: a string holding a NUL character, expected ") + expected + " without NUL";
  out = s;
  return std::nullopt;
}

// An integer in [min, max]; the text of the mismatch otherwise.
std::optional<std::string> integer_in(const nlohmann::json& v, std::int64_t min, std::uint64_t max, const char* what,
                                      ArgValue& out) {
  // Must be asked first: is_number_integer is also true for unsigned values, and reading one above
  // INT64_MAX as int64_t would turn it negative.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return std::string("invalid value: an integer out of range, expected ") + what;
    // The sign of min picks the stored type, not the JSON number's own: a signed range gives
    // int64_t and the others uint64_t, so a reader finds one type per kind. The cast cannot
    // overflow, as the one signed range ends at INT32_MAX.
    if (min < 0) out = static_cast<std::int64_t>(n);
    else out = n;
    return std::nullopt;
  }
  // Parsed negatives arrive here, and also non-negative numbers that C++ code stored as signed,
  // hence the second check against max.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < min) {
      // With min 0, -1 is reported as negative; with INT32_MIN, -2147483649 is reported as out of
      // range.
      if (n < 0 && min == 0) return std::string("invalid value: a negative integer, expected ") + what;
      return std::string("invalid value: an integer out of range, expected ") + what;
    }
    if (n >= 0 && static_cast<std::uint64_t>(n) > max)
      return std::string("invalid value: an integer out of range, expected ") + what;
    if (min < 0) out = n;
    else out = static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  // Floats end here even when whole: 1.0 is refused for an integer.
  return mismatch(v, what);
}

}  // namespace

std::string describe_json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::number_integer:
      return v.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    case nlohmann::json::value_t::number_float: return "a floating-point number";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

// Returns nothing on success, else the full error text. out is written on success alone, so a
// failed call leaves the caller's value as it was.
std::optional<std::string> decode_value(std::string_view command, const nlohmann::json& args, const ArgSpec& spec,
                                        ArgValue& out) {
  const nlohmann::json* member = nullptr;
  // Arguments that are no object count as having no keys: optional values come out empty and
  // required ones are reported missing.
  if (args.is_object()) {
    auto it = args.find(spec.key);
    if (it != args.end()) member = &*it;
  }
  bool optional = spec.kind == ArgKind::OptText || spec.kind == ArgKind::OptI32 || spec.kind == ArgKind::OptBool;
  if (!member) {
    if (optional) {
      out = std::monostate{};
      return std::nullopt;
    }
    return invalid(command, spec.key,
                   "command " + std::string(command) + " missing required key " + std::string(spec.key));
  }
  const nlohmann::json& v = *member;
  // An explicit null equals a left-out key for optional kinds. For a required kind it goes on to
  // the switch and fails as a wrong type.
  if (optional && v.is_null()) {
    out = std::monostate{};
    return std::nullopt;
  }
  ArgValue value;
  std::optional<std::string> err;
  switch (spec.kind) {
    case ArgKind::Text:
    case ArgKind::OptText: {
      std::string text;
      err = text_of(v, "a string", text);
      // The NUL check has run on the text as sent, before any conversion to name bytes.
      if (!err) value = spec.name_bytes ? name_from_text(text) : std::move(text);
      break;
    }
    case ArgKind::Bool:
    case ArgKind::OptBool:
      if (v.is_boolean()) value = v.get<bool>();
      else err = mismatch(v, "a boolean");
      break;
    case ArgKind::U16: err = integer_in(v, 0, 65535, "an unsigned 16-bit integer", value); break;
    case ArgKind::U32: err = integer_in(v, 0, 4294967295ull, "an unsigned 32-bit integer", value); break;
    // The bound is the type's own maximum, so no unsigned number is too large. A literal beyond it
    // is parsed as a float and refused as such.
    case ArgKind::U64: err = integer_in(v, 0, UINT64_MAX, "an unsigned 64-bit integer", value); break;
    case ArgKind::OptI32: err = integer_in(v, INT32_MIN, INT32_MAX, "a signed 32-bit integer", value); break;
    case ArgKind::TextList: {
      if (!v.is_array()) {
        err = mismatch(v, "a list of strings");
        break;
      }
      std::vector<std::string> list;
      for (const auto& el : v) {
        std::string text;
        err = text_of(el, "a string in the list", text);
        // Leaves just the loop; err stays set, so one bad element refuses the whole list. An empty
        // array passes as an empty list.
        if (err) break;
        list.push_back(spec.name_bytes ? name_from_text(text) : std::move(text));
      }
      if (!err) value = std::move(list);
      break;
    }
    case ArgKind::Record: {
      // Arrays pass too, since a record may be a list of items; the decoder judges what is inside.
      if (!v.is_object() && !v.is_array()) {
        // The temporary string lives until the end of this statement, and mismatch copies the
        // text, so the pointer does not dangle.
        err = mismatch(v, spec.record ? (std::string("a record ") + spec.record).c_str() : "a record");
        break;
      }
      if (spec.decoder) {
        auto r = spec.decoder(v);
        if (!r.value) {
          err = r.error;
          break;
        }
        // The decoder's result replaces the raw JSON, so handlers see its form, with whatever
        // defaults it filled in.
        value = std::move(*r.value);
      } else {
        value = v;
      }
      break;
    }
  }
  if (err) return invalid(command, spec.key, *err);
  out = std::move(value);
  return std::nullopt;
}

}  // namespace wendrel::app
