/*
 * Turns a request's direction text and session id into values a run can use, and orders the mirror
 * removals around the copy pass. It opens no connection itself: the passes work over the transport
 * their caller supplies.
 */
#include "sync/sync_setup.h"

#include <mutex>

#include "prefs/prefs.h"

namespace wendrel::app {

std::optional<SyncDirection> parse_sync_direction(const std::string& text) {
  if (text == "download") return SyncDirection::Download;
  if (text == "upload") return SyncDirection::Upload;
  return std::nullopt;
}

std::string unknown_direction_text(const std::string& text) { return "unknown sync direction: " + text; }

std::optional<ConnectConfig> copy_session_settings(Sessions& sessions, std::uint32_t session_id) {
  // The shared pointer keeps the session alive during the copy, even if it is closed meanwhile.
  std::shared_ptr<Session> session = get_session(sessions, session_id);
  if (!session) return std::nullopt;
  return session->config->copy();
}

Status run_sync_passes(Transport& transport, const std::string& local, const std::string& remote,
                       SyncDirection direction, const MaskList& masks, bool mirror, bool confirm_empty,
                       const TreeCallback& callback, SyncCounters& counters, std::vector<std::string>* deleted) {
  // Stays empty without mirror, which turns both remove calls below into no-ops.
  std::vector<MirrorDelete> removals;
  if (mirror) {
    auto planned = plan_mirror_deletes(transport, local, remote, direction, masks, confirm_empty);
    if (!planned) return std::move(planned).error();
    removals = std::move(planned).value();
  }
  auto remove = [&](bool blocking) {
    for (const MirrorDelete& entry : removals) {
      // Each entry matches just one of the two calls, so none is handled twice.
      if (entry.blocks_copy != blocking) continue;
      // A false result does not stop the loop; the path is merely left out of deleted.
      if (apply_mirror_delete(transport, direction, entry) && deleted) deleted->push_back(entry.rel);
    }
  };
  remove(true);
  WENDREL_TRY(sync_tree(transport, local, remote, direction, masks, callback, counters, published_transfer_options()));
  remove(false);
  return ok_status();
}

}  // namespace wendrel::app
