#pragma once
// What every command body answers: a JSON value on success, or one error text
// with, when a core error gave them, its reason and the protocol's code. And
// the serialisers that turn a core result into that answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/records.h"
#include "base/result.h"

namespace wendrel::app {

struct Reply {
  std::optional<nlohmann::json> value;
  std::string error;
  // Why it failed, when a core error says so: the reason's name
  // ("NotFound") and the protocol's own code ("SFTP error 2"), else empty.
  std::string reason;
  std::string code;
  bool ok() const { return value.has_value(); }
  static Reply success(nlohmann::json v) { return {std::move(v), {}, {}, {}}; }
  // A text answer is a JSON string: say so with nlohmann::json(text), so a
  // text is never mistaken for the JSON it might look like.
  static Reply success(const std::string&) = delete;
  static Reply success(const char*) = delete;
  static Reply fail(std::string text) { return {std::nullopt, std::move(text), {}, {}}; }
  // A core error's display text, with its reason and code.
  static Reply fail(const CoreError& err) {
    return {std::nullopt, format_core_error(err), reason_name(err.reason()), err.code()};
  }
  static Reply null() { return success(nlohmann::json(nullptr)); }
  // An error text or nothing: rejects with the text, or answers null.
  static Reply fail_or_null(std::optional<std::string> error) {
    if (error) return fail(std::move(*error));
    return null();
  }
  // A text or nothing: the text as a JSON string, or null.
  static Reply text_or_null(std::optional<std::string> text) {
    if (!text) return null();
    return success(nlohmann::json(std::move(*text)));
  }
};

struct ChecksumResult {
  std::string hash;
  std::string method;
};

// null / a JSON string / a number / {"hash":…,"method":…}; an error outcome
// becomes the error answer with its text unchanged.
Reply serialize_unit_result(const Result<std::monostate>& outcome);
Reply serialize_text_result(const Result<std::string>& outcome);
Reply serialize_size_result(const Result<std::uint64_t>& outcome);
Reply serialize_checksum_result(const Result<ChecksumResult>& outcome);

// A listing as the front-end takes it: one object per entry with the keys
// name, is_dir, is_symlink, size, mtime, perms, uid and gid (null when unknown).
nlohmann::json file_entries_json(const std::vector<FileEntry>& entries);

}  // namespace wendrel::app
