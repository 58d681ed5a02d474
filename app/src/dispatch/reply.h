#pragma once
// A command's answer: a JSON text on success, or one error text. And the
// serialisers that turn a command's outcome into its answer.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/records.h"
#include "lib/result.h"

namespace wendrel::app {

struct Reply {
  std::optional<std::string> json;
  std::string error;
  bool ok() const { return json.has_value(); }
  static Reply success(std::string json_text) { return {std::move(json_text), {}}; }
  static Reply fail(std::string text) { return {std::nullopt, std::move(text)}; }
  static Reply null() { return success("null"); }
};

struct ChecksumResult {
  std::string hash;
  std::string method;
};

// null / a JSON string / a decimal number / {"hash":…,"method":…}; an error
// outcome becomes the error answer with its text unchanged.
Reply serialize_unit_result(const Result<std::monostate>& outcome);
Reply serialize_text_result(const Result<std::string>& outcome);
Reply serialize_size_result(const Result<std::uint64_t>& outcome);
Reply serialize_checksum_result(const Result<ChecksumResult>& outcome);

// A JSON string literal of a text.
std::string json_string(const std::string& text);

}  // namespace wendrel::app
