/*
 * Turns the outcomes of back-end operations into replies: an error becomes a failed reply, a
 * success its JSON value, or null where there is nothing to tell.
 */
#include "dispatch/reply.h"

namespace wendrel::app {
namespace {

// Tells absent from zero: a uid of 0 is sent as 0, and a missing one as null.
template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

Reply serialize_unit_result(const Result<std::monostate>& outcome) {
  if (!outcome.ok()) return Reply::fail(outcome.error());
  return Reply::null();
}

Reply serialize_text_result(const Result<std::string>& outcome) {
  if (!outcome.ok()) return Reply::fail(outcome.error());
  return Reply::success(nlohmann::json(*outcome));
}

Reply serialize_size_result(const Result<std::uint64_t>& outcome) {
  if (!outcome.ok()) return Reply::fail(outcome.error());
  return Reply::success(*outcome);
}

Reply serialize_checksum_result(const Result<ChecksumResult>& outcome) {
  if (!outcome.ok()) return Reply::fail(outcome.error());
  return Reply::success(nlohmann::json{{"hash", outcome->hash}, {"method", outcome->method}});
}

nlohmann::json file_entries_json(const std::vector<FileEntry>& entries) {
  // Starts as an array so that an empty listing is sent as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const FileEntry& e : entries) {
    // Every entry has all eight keys, since unknown attributes are sent as null and not left out.
    out.push_back({{"name", e.name},
                   {"is_dir", e.is_dir},
                   {"is_symlink", e.is_symlink},
                   {"size", e.size},
                   {"mtime", or_null(e.mtime)},
                   {"perms", or_null(e.perms)},
                   {"uid", or_null(e.uid)},
                   {"gid", or_null(e.gid)}});
  }
  return out;
}

}  // namespace wendrel::app
