#pragma once
// Argument kinds and their decoding from a command's JSON arguments object.
// Error texts name the key and the command, never the value received (values
// may be passwords or paths the log must not carry).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace wendrel::app {

enum class ArgKind : std::uint8_t {
  Text,
  Bool,
  U16,
  U32,
  U64,
  OptText,
  OptI32,
  OptBool,
  TextList,
  Record,  // an object with the record's keys, or an array of its fields in order
};

// A record decoder checks a record's JSON and gives it back as an object with
// its keys; on failure it answers the description of the mismatch.
struct RecordDecoding {
  std::optional<nlohmann::json> value;
  std::string error;
};
using RecordDecoder = RecordDecoding (*)(const nlohmann::json& v);

struct ArgSpec {
  const char* key;
  ArgKind kind;
  const char* record = nullptr;     // the record's name for Record ("ConnectForm", "Site", ...)
  RecordDecoder decoder = nullptr;  // the record's decoder (none passes objects and arrays through)
  // A path or name (a text, an optional text or a list of texts): decoded
  // from its page form back into the bytes it stands for (dispatch/page_text.h).
  bool name_bytes = false;
};

// A decoded argument value: none (an optional key left out or null), a text,
// a flag, an unsigned or a signed integer, a list of texts, or a record.
using ArgValue = std::variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t, std::vector<std::string>,
                              nlohmann::json>;

// Decodes one argument of a call; on failure answers the whole rejection text
// "invalid args `key` for command `cmd`: ...".
std::optional<std::string> decode_value(std::string_view command, const nlohmann::json& args, const ArgSpec& spec,
                                        ArgValue& out);

// The description of a JSON value's kind, for mismatch texts ("a string", "a negative integer" ...).
std::string describe_json_kind(const nlohmann::json& v);

}  // namespace wendrel::app
