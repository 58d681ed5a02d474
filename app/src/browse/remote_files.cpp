#include "browse/remote_files.h"

#include "ops/find_files.h"
#include "ops/tree_remove.h"
#include "ops/tree_size.h"
#include "sessions/session_commands.h"

namespace wendrel::app {
namespace {

Reply unit(const Status& s) {
  if (!s.ok()) return Reply::fail(s.error());
  return Reply::null();
}

}  // namespace

Reply list_remote(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto r = t.list(path);
    if (!r.ok()) return Reply::fail(r.error());
    return Reply::success(file_entries_json(*r));
  });
}

Reply list_remote_view(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto r = t.list(path);
    if (!r.ok()) return Reply::fail(r.error());
    // Read under the same lock as the listing, so the count is this listing's.
    return Reply::success(nlohmann::json{{"entries", file_entries_json(*r)}, {"unreadable", t.last_list_unusable()}});
  });
}

Reply remote_mkdir(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) { return unit(t.mkdir(path)); });
}

Reply remote_delete(Sessions& sessions, std::uint32_t id, const std::string& path, bool is_dir) {
  return with_transport(sessions, id,
                        [&](Transport& t) { return unit(is_dir ? remove_remote_tree(t, path) : t.remove_file(path)); });
}

Reply remote_rename(Sessions& sessions, std::uint32_t id, const std::string& from, const std::string& to) {
  return with_transport(sessions, id, [&](Transport& t) { return unit(t.rename(from, to)); });
}

Reply remote_chmod(Sessions& sessions, std::uint32_t id, const std::string& path, std::uint32_t mode) {
  return with_transport(sessions, id, [&](Transport& t) { return unit(t.chmod(path, mode)); });
}

Reply remote_copy(Sessions& sessions, std::uint32_t id, const std::string& src, const std::string& dst) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto r = t.copy(src, dst);
    if (!r.ok()) return Reply::fail(r.error());
    return Reply::null();
  });
}

Reply remote_exec(Sessions& sessions, std::uint32_t id, const std::string& cmd) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto r = t.exec(cmd);
    if (!r.ok()) return Reply::fail(r.error());
    return Reply::success(
        nlohmann::json{{"exit_code", r->exit_code}, {"stdout", r->stdout_text}, {"stderr", r->stderr_text}});
  });
}

Reply find_remote(Sessions& sessions, std::uint32_t id, const std::string& base, const std::string& mask) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto hits = find_files(t, base, mask);
    if (!hits.ok()) return Reply::fail(hits.error());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& h : *hits) out.push_back({{"path", h.path}, {"name", h.entry.name}, {"is_dir", h.entry.is_dir}});
    return Reply::success(std::move(out));
  });
}

Reply dir_size(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) { return serialize_size_result(remote_dir_size(t, path)); });
}

}  // namespace wendrel::app
