#include "sessions/session_commands.h"

#include <sys/stat.h>

#include "sessions/connect_form.h"
#include "lib/reconnecting_transport.h"
#include "ops/find_files.h"
#include "ops/tree_remove.h"
#include "ops/tree_size.h"

namespace wendrel::app {

namespace {

constexpr const char* kNotConnected = "not connected";

std::string error_reply(const std::string& message) {
  return "{\"status\":\"error\",\"message\":" + json_string(message) + "}";
}

Reply unit(const Status& s) {
  if (!s.ok()) return Reply::fail(format_core_error(s.error()));
  return Reply::null();
}

}  // namespace

std::string connect_session(Sessions& sessions, const nlohmann::json& form,
                            const std::optional<std::string>& trust_fingerprint) {
  auto built = build_connect_request(form, trust_fingerprint);
  if (auto* unknown = std::get_if<std::string>(&built)) return error_reply(*unknown);
  const ConnectRequest request = std::get<ConnectRequest>(std::move(built));

  auto connected = connect_with_reconnect(request.config);
  if (!connected.ok()) {
    const CoreError& e = connected.error();
    if (e.kind() == ErrorKind::UnknownHostKey)
      return "{\"status\":\"unknown_host_key\",\"fingerprint\":" + json_string(e.payload()) + "}";
    if (e.kind() == ErrorKind::HostKeyMismatch)
      return "{\"status\":\"host_key_mismatch\",\"fingerprint\":" + json_string(e.payload()) + "}";
    return error_reply(format_core_error(e));
  }
  std::unique_ptr<Transport> transport = std::move(connected).value();

  // List the start folder; when that fails and it isn't "/", try "/".
  std::string folder = request.start_path;
  auto listing = transport->list(folder);
  if (!listing.ok() && folder != "/") {
    auto root = transport->list("/");
    if (root.ok()) {
      folder = "/";
      listing = std::move(root);
    }
  }
  if (!listing.ok()) return error_reply(format_core_error(listing.error()));  // the transport goes here

  const std::uint32_t id = sessions.take_next_id();
  auto session = std::make_shared<Session>(id);
  if (const std::uint32_t mp = sessions.max_parallel().load(); mp != 0) session->transfers->max_parallel = mp;
  sessions.insert(session);
  {
    std::lock_guard<std::mutex> g(session->transport_lock);
    session->transport = std::move(transport);
  }
  {
    std::lock_guard<std::mutex> g(session->transfers->config_lock);
    session->transfers->config = request.config;
  }
  session->transfers->generation.fetch_add(1);
  {
    std::lock_guard<std::mutex> g(session->config_lock);
    session->config = request.config;
  }
  return "{\"status\":\"connected\",\"session_id\":" + std::to_string(id) +
         ",\"entries\":" + serialize_file_entries(*listing) + ",\"path\":" + json_string(folder) + "}";
}

Reply disconnect(Sessions& sessions, std::uint32_t session_id, const std::function<bool(std::uint32_t)>& end_keep_up,
                 const EmitJson& emit) {
  if (end_keep_up && end_keep_up(session_id) && emit)
    emit("keepup", "{\"event\":\"stopped\",\"reason\":\"disconnected\",\"session\":" + std::to_string(session_id) + "}");
  sessions.remove(session_id);
  return Reply::null();
}

Reply with_transport(Sessions& sessions, std::uint32_t session_id, const std::function<Reply(Transport&)>& fn) {
  std::shared_ptr<Session> session = get_session(sessions, session_id);
  if (!session) return Reply::fail(kNotConnected);
  std::lock_guard<std::mutex> g(session->transport_lock);
  if (!session->transport) return Reply::fail(kNotConnected);
  return fn(*session->transport);
}

Reply list_remote(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto r = t.list(path);
    if (!r.ok()) return Reply::fail(format_core_error(r.error()));
    return Reply::success(serialize_file_entries(*r));
  });
}

Reply remote_mkdir(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) { return unit(t.mkdir(path)); });
}

Reply remote_delete(Sessions& sessions, std::uint32_t id, const std::string& path, bool is_dir) {
  return with_transport(sessions, id, [&](Transport& t) {
    return unit(is_dir ? remove_remote_tree(t, path) : t.remove_file(path));
  });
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
    if (!r.ok()) return Reply::fail(format_core_error(r.error()));
    return Reply::null();
  });
}

Reply remote_exec(Sessions& sessions, std::uint32_t id, const std::string& cmd) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto r = t.exec(cmd);
    if (!r.ok()) return Reply::fail(format_core_error(r.error()));
    return Reply::success("{\"exit_code\":" + std::to_string(r->exit_code) + ",\"stdout\":" + json_string(r->stdout_text) +
                          ",\"stderr\":" + json_string(r->stderr_text) + "}");
  });
}

Reply find_remote(Sessions& sessions, std::uint32_t id, const std::string& base, const std::string& mask) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto hits = find_files(t, base, mask);
    if (!hits.ok()) return Reply::fail(format_core_error(hits.error()));
    std::string out = "[";
    bool first = true;
    for (const auto& h : *hits) {
      if (!first) out.push_back(',');
      first = false;
      out += "{\"path\":" + json_string(h.path) + ",\"name\":" + json_string(h.entry.name) +
             ",\"is_dir\":" + (h.entry.is_dir ? "true" : "false") + "}";
    }
    out.push_back(']');
    return Reply::success(std::move(out));
  });
}

Reply dir_size(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) { return serialize_size_result(remote_dir_size(t, path)); });
}

Reply local_dir_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Reply::fail(path + " is not a directory");
  return Reply::success(std::to_string(local_tree_size(path)));
}

}  // namespace wendrel::app
