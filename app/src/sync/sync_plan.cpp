#include "sync/sync_plan.h"

#include "connect/reconnecting_transport.h"
#include "ops/listing_cache.h"
#include "ops/masks.h"
#include "sync/sync_setup.h"

namespace wendrel::app {

Reply sync_plan(Sessions& sessions, std::uint32_t session_id, const std::string& local, const std::string& remote,
                const std::string& direction_text, bool mirror, const std::optional<std::string>& exclude,
                bool confirm_empty) {
  if (!get_session(sessions, session_id)) return Reply::fail(kNotConnected);
  const std::optional<SyncDirection> direction = parse_sync_direction(direction_text);
  if (!direction) return Reply::fail(unknown_direction_text(direction_text));
  std::optional<ConnectConfig> settings = copy_session_settings(sessions, session_id);
  if (!settings) return Reply::fail(kNotConnected);

  auto connected = connect_with_reconnect(*settings);
  if (!connected) return Reply::fail(connected.error());
  std::unique_ptr<Transport> transport = std::move(connected).value();
  const MaskList masks = parse_masks(exclude.value_or(""));

  // The preview changes nothing: the server's folders are listed on a thread
  // of their own while the local side is read, and the removals' walk reads
  // the same listings the comparison got.
  ListingCache listings(*transport);
  listings.prefetch(remote, masks);
  SyncPlan plan;
  if (auto walked = plan_sync(listings, local, remote, *direction, masks, "", plan); !walked)
    return Reply::fail(walked.error());
  if (mirror) {
    // The very list the run's mirror pass works from, so the preview shows
    // every removal, and a source that cannot be read fails the preview
    // instead of showing fewer removals than the run would make.
    auto removals = plan_mirror_deletes(listings, local, remote, *direction, masks, confirm_empty);
    if (!removals) return Reply::fail(removals.error());
    for (const MirrorDelete& entry : *removals) plan.deletes.push_back(entry.rel);
  }

  nlohmann::json items = nlohmann::json::array();
  for (const SyncItem& item : plan.items)
    items.push_back({{"rel", item.rel}, {"size", item.size}, {"reason", sync_reason_text(item.reason)}});
  return Reply::success({{"items", std::move(items)}, {"dirs", plan.dirs}, {"deletes", plan.deletes}});
}

}  // namespace wendrel::app
