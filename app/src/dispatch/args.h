#pragma once
// Argument kinds and their decoding from a command's JSON arguments object.
// Error texts name the key and the command, never the value received (values
// may be passwords or paths the log must not carry).

#include <cstdint>
#include <map>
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

struct ArgSpec {
  const char* key;
  ArgKind kind;
  const char* record = nullptr;  // the record's name for Record ("ConnectForm", "Site", ...)
};

// A decoded argument value.
using ArgValue = std::variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t, std::vector<std::string>,
                              nlohmann::json>;

// The decoded arguments of one call, by key.
class DecodedArgs {
 public:
  void set(std::string key, ArgValue v) { values_[std::move(key)] = std::move(v); }
  const std::string& text(const std::string& key) const { return std::get<std::string>(values_.at(key)); }
  bool flag(const std::string& key) const { return std::get<bool>(values_.at(key)); }
  std::uint16_t u16(const std::string& key) const { return static_cast<std::uint16_t>(unsigned_at(key)); }
  std::uint32_t u32(const std::string& key) const { return static_cast<std::uint32_t>(unsigned_at(key)); }
  std::uint64_t u64(const std::string& key) const { return unsigned_at(key); }
  std::optional<std::string> opt_text(const std::string& key) const;
  std::optional<std::int32_t> opt_i32(const std::string& key) const;
  std::optional<bool> opt_bool(const std::string& key) const;
  const std::vector<std::string>& text_list(const std::string& key) const {
    return std::get<std::vector<std::string>>(values_.at(key));
  }
  // A record as an object with its keys (the array form already turned into one).
  const nlohmann::json& record(const std::string& key) const { return std::get<nlohmann::json>(values_.at(key)); }
  // Every decoded value as JSON by key (none as null).
  nlohmann::json to_json() const;

 private:
  std::uint64_t unsigned_at(const std::string& key) const { return std::get<std::uint64_t>(values_.at(key)); }
  std::map<std::string, ArgValue, std::less<>> values_;
};

// A record decoder checks a record's JSON and gives it back as an object with
// its keys; on failure it answers the description of the mismatch.
struct RecordDecoding {
  std::optional<nlohmann::json> value;
  std::string error;
};
using RecordDecoder = RecordDecoding (*)(const nlohmann::json& v);
// Registers the decoder of a record by name (records without one pass objects
// and arrays through unchanged).
void register_record_decoder(const std::string& record, RecordDecoder decoder);

// Decodes one argument; on failure answers the whole rejection text
// "invalid args `key` for command `cmd`: ...".
std::optional<std::string> decode_arg(std::string_view command, const nlohmann::json& args, const ArgSpec& spec,
                                      DecodedArgs& out);

// The description of a JSON value's kind, for mismatch texts ("a string", "a negative integer" ...).
std::string describe_json_kind(const nlohmann::json& v);

}  // namespace wendrel::app
