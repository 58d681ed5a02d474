// Decoders of the list-shaped record arguments: the files of
// prepare_drag_out, the pairs of rename_sites and the items of enqueue_batch.
// Their paths and names come in their page form and leave as their bytes.
// The records of an area (ConnectForm, Site, Prefs) are decoded there.

#include <climits>
#include <cstdint>

#include "commands/records.h"

#include "base/utf8.h"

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
  // The path in its page form names these bytes.
  return {nlohmann::json{{"path", name_from_text(path->get_ref<const std::string&>())},
                         {"size", size->get<std::uint64_t>()}},
          {}};
}

}  // namespace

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

namespace {

// One item of enqueue_batch: {"name": text, "isDir": bool, "local": text,
// "remote": text, "overwrite"?: 32-bit integer, none as 0}.
RecordDecoding enqueue_item(const nlohmann::json& v) {
  if (!v.is_object()) return {std::nullopt, expected(v, "a record EnqueueItem")};
  nlohmann::json out = nlohmann::json::object();
  for (const char* key : {"name", "local", "remote"}) {
    auto it = v.find(key);
    if (it == v.end()) return {std::nullopt, std::string("missing field `") + key + "`"};
    if (!it->is_string()) return {std::nullopt, expected(*it, std::string("a string for `") + key + "`")};
    // A NUL inside a text would cut the path short at the system call.
    if (it->get_ref<const std::string&>().find('\0') != std::string::npos)
      return {std::nullopt, std::string("invalid value: a string holding a NUL character, expected a string for `") +
                                key + "` without NUL"};
    out[key] = name_from_text(it->get_ref<const std::string&>());  // a path's page form names these bytes
  }
  auto dir = v.find("isDir");
  if (dir == v.end()) return {std::nullopt, "missing field `isDir`"};
  if (!dir->is_boolean()) return {std::nullopt, expected(*dir, "a boolean for `isDir`")};
  out["isDir"] = *dir;
  std::int64_t overwrite = 0;
  if (auto it = v.find("overwrite"); it != v.end() && !it->is_null()) {
    if (!it->is_number_integer()) return {std::nullopt, expected(*it, "a 32-bit integer for `overwrite`")};
    overwrite = it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX)
                    ? std::int64_t{INT32_MAX} + 1
                    : it->get<std::int64_t>();
    if (overwrite < INT32_MIN || overwrite > INT32_MAX)
      return {std::nullopt, "invalid value: an integer out of range for `overwrite`"};
  }
  out["overwrite"] = overwrite;
  return {std::move(out), {}};
}

}  // namespace

RecordDecoding enqueue_items(const nlohmann::json& v) {
  if (!v.is_array()) return {std::nullopt, expected(v, "a list of EnqueueItem records")};
  nlohmann::json out = nlohmann::json::array();
  for (const auto& el : v) {
    RecordDecoding r = enqueue_item(el);
    if (!r.value) return r;
    out.push_back(std::move(*r.value));
  }
  return {std::move(out), {}};
}

}  // namespace wendrel::app
