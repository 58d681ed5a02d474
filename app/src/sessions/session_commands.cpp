#include "sessions/session_commands.h"

#include "connect/reconnecting_transport.h"
#include "sessions/connect_form.h"

namespace wendrel::app {

namespace {

nlohmann::json error_reply(const std::string& message) { return {{"status", "error"}, {"message", message}}; }

// What the page may offer on a tab: commands on the server (terminal,
// archives), permissions and server-side copies, as the back end declares them.
nlohmann::json features_json(const TransportFeatures& f) {
  return {{"exec", f.exec}, {"chmod", f.chmod}, {"server_copy", f.server_copy}};
}

}  // namespace

nlohmann::json connect_session(Sessions& sessions, const nlohmann::json& form, const ConnectOptions& options) {
  auto built = build_connect_request(form, options.trust_fingerprint, options.trust_jump_fingerprint);
  if (auto* unknown = std::get_if<std::string>(&built)) return error_reply(*unknown);
  const ConnectRequest request = std::get<ConnectRequest>(std::move(built));

  auto connected = connect_with_reconnect(request.config);
  if (!connected.ok()) {
    const CoreError& e = connected.error();
    if (e.kind() == ErrorKind::UnknownHostKey || e.kind() == ErrorKind::HostKeyMismatch) {
      // The key's type goes with its fingerprint: the question names both.
      nlohmann::json reply = {
          {"status", e.kind() == ErrorKind::UnknownHostKey ? "unknown_host_key" : "host_key_mismatch"},
          {"fingerprint", e.payload()}};
      if (!e.key_type().empty()) reply["key_type"] = e.key_type();
      // A jump host's key is asked about as the jump host's: the page
      // answers it with trustJumpFingerprint.
      if (!e.jump_host().empty()) reply["jump_host"] = e.jump_host();
      return reply;
    }
    return error_reply(format_core_error(e));
  }
  std::unique_ptr<Transport> transport = std::move(connected).value();

  // An empty start folder is the one the server puts the user in (the
  // user's home on a shared server), "/" when the server names none.
  std::string folder = request.start_path;
  if (folder.empty()) {
    auto home = transport->login_folder();
    folder = home.ok() ? *home : std::string("/");
  }
  // The tab's Home: the start folder, or "/" when that cannot be listed.
  std::string home = folder;
  // A folder asked for in its place is opened when it can be listed; else
  // the start folder, and when that fails and it isn't "/", "/".
  Result<std::vector<FileEntry>> listing = CoreError::connection("not listed");
  bool listed = false;
  if (options.open_path && !options.open_path->empty() && *options.open_path != folder) {
    listing = transport->list(*options.open_path);
    listed = true;
    if (listing.ok()) folder = *options.open_path;
  }
  if (!listed || !listing.ok()) {
    auto own = transport->list(folder);
    if (!listed || own.ok()) listing = std::move(own);
  }
  if (!listing.ok() && folder != "/") {
    auto root = transport->list("/");
    if (root.ok()) {
      folder = "/";
      home = "/";
      listing = std::move(root);
    }
  }
  if (!listing.ok()) return error_reply(format_core_error(listing.error()));  // the transport goes here
  const TransportFeatures features = transport->features();
  // Lines of the start folder's listing that named no readable entry.
  const std::size_t unreadable = transport->last_list_unusable();

  const std::uint32_t id = sessions.take_next_id();
  auto session = std::make_shared<Session>(id);
  if (const std::uint32_t mp = sessions.max_parallel().load(); mp != 0) session->transfers->max_parallel = mp;
  sessions.insert(session);
  {
    std::lock_guard<std::mutex> g(session->transport_lock);
    session->transport = std::move(transport);
  }
  session->config->store(request.config);
  return {
      {"status", "connected"}, {"session_id", id}, {"entries", file_entries_json(*listing)}, {"unreadable", unreadable},
      {"path", folder},        {"home", home},     {"features", features_json(features)}};
}

Reply disconnect(Sessions& sessions, std::uint32_t session_id, const std::function<bool(std::uint32_t)>& end_keep_up,
                 const SessionEnds& ends, const EmitAll& emit) {
  if (end_keep_up && end_keep_up(session_id) && emit)
    emit("keepup", {{"event", "stopped"}, {"reason", "disconnected"}, {"session", session_id}});
  if (std::shared_ptr<Session> session = get_session(sessions, session_id)) {
    sessions.remove(session_id);
    if (ends) ends(*session);
  }
  return Reply::null();
}

Reply with_transport(Sessions& sessions, std::uint32_t session_id, const std::function<Reply(Transport&)>& fn) {
  std::shared_ptr<Session> session = get_session(sessions, session_id);
  if (!session) return Reply::fail(kNotConnected);
  std::lock_guard<std::mutex> g(session->transport_lock);
  if (!session->transport) return Reply::fail(kNotConnected);
  return fn(*session->transport);
}

}  // namespace wendrel::app
