// Decoders of the list-shaped record arguments the dispatcher itself knows:
// the files of prepare_drag_out and the pairs of rename_sites. The records of
// an area (ConnectForm, Site, Prefs) are decoded there and registered beside
// that area's commands.

#include "commands/register_all.h"
#include "dispatch/args.h"

namespace wendrel::app {
namespace {

std::string expected(const nlohmann::json& v, const std::string& what) {
  return "invalid type: " + describe_json_kind(v) + ", expected " + what;
}

bool is_u64(const nlohmann::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// RemoteFile: {"path": text, "size": u64} or [path, size].
RecordDecoding remote_file(const nlohmann::json& v) {
  const nlohmann::json *path = nullptr, *size = nullptr;
  if (v.is_object()) {
    if (auto it = v.find("path"); it != v.end()) path = &*it;
    if (auto it = v.find("size"); it != v.end()) size = &*it;
    if (!path) return {std::nullopt, "missing field `path`"};
    if (!size) return {std::nullopt, "missing field `size`"};
  } else if (v.is_array()) {
    if (v.size() != 2) return {std::nullopt, "invalid length, expected a record RemoteFile with 2 elements"};
    path = &v[0];
    size = &v[1];
  } else {
    return {std::nullopt, expected(v, "a record RemoteFile")};
  }
  if (!path->is_string()) return {std::nullopt, expected(*path, "a string for `path`")};
  if (!is_u64(*size)) return {std::nullopt, expected(*size, "an unsigned 64-bit integer for `size`")};
  return {nlohmann::json{{"path", *path}, {"size", size->get<std::uint64_t>()}}, {}};
}

RecordDecoding remote_file_list(const nlohmann::json& v) {
  if (!v.is_array()) return {std::nullopt, expected(v, "a list of RemoteFile records")};
  nlohmann::json out = nlohmann::json::array();
  for (const auto& el : v) {
    auto r = remote_file(el);
    if (!r.value) return r;
    out.push_back(std::move(*r.value));
  }
  return {std::move(out), {}};
}

RecordDecoding rename_pairs(const nlohmann::json& v) {
  if (!v.is_array()) return {std::nullopt, expected(v, "a list of [old name, new name] pairs")};
  for (const auto& el : v) {
    if (!el.is_array() || el.size() != 2) return {std::nullopt, expected(el, "a pair of two strings")};
    if (!el[0].is_string() || !el[1].is_string()) return {std::nullopt, "invalid type: expected a pair of two strings"};
  }
  return {v, {}};
}

}  // namespace

void register_argument_records() {
  register_record_decoder("RemoteFileList", remote_file_list);
  register_record_decoder("RenamePairs", rename_pairs);
}

}  // namespace wendrel::app
