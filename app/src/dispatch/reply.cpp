#include "dispatch/reply.h"

namespace wendrel::app {

std::string json_string(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

Reply serialize_unit_result(const Result<std::monostate>& outcome) {
  if (!outcome.ok()) return Reply::fail(format_core_error(outcome.error()));
  return Reply::null();
}

Reply serialize_text_result(const Result<std::string>& outcome) {
  if (!outcome.ok()) return Reply::fail(format_core_error(outcome.error()));
  return Reply::success(json_string(*outcome));
}

Reply serialize_size_result(const Result<std::uint64_t>& outcome) {
  if (!outcome.ok()) return Reply::fail(format_core_error(outcome.error()));
  return Reply::success(std::to_string(*outcome));
}

Reply serialize_checksum_result(const Result<ChecksumResult>& outcome) {
  if (!outcome.ok()) return Reply::fail(format_core_error(outcome.error()));
  return Reply::success("{\"hash\":" + json_string(outcome->hash) + ",\"method\":" + json_string(outcome->method) + "}");
}

}  // namespace wendrel::app
