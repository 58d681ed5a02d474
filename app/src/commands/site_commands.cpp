// Registers the saved-site commands and the decoder of their Site argument.

#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "log/app_log.h"
#include "shell_api.h"
#include "sites/rename.h"
#include "sites/site.h"
#include "sites/site_order.h"
#include "sites/sites_file.h"

namespace wendrel::app {
namespace {

// Tells the user once when an unreadable file was kept aside.
void tell_notice(CommandContext& ctx) {
  if (auto notice = take_sites_file_notice()) {
    if (auto nerr = ctx.shell.notify("Saved sites", *notice)) write_log("warn", "notification failed: " + *nerr);
  }
}

// The list a change starts from, read fresh under the file's lock.
std::optional<std::vector<Site>> load_for_change(CommandContext& ctx, std::string& error) {
  auto loaded = load_sites_for_change();
  tell_notice(ctx);
  if (loaded.error) {
    error = *loaded.error;
    return std::nullopt;
  }
  return std::move(loaded.sites);
}

Reply save_and_answer(CommandContext& ctx, const std::vector<Site>& sites) {
  auto err = save_sites(sites);
  tell_notice(ctx);
  if (err) return Reply::fail(*err);
  return Reply::null();
}

// The save step of a rename or duplicate.
SaveSites saver(CommandContext& ctx) {
  return [&ctx](const std::vector<Site>& sites) {
    auto err = save_sites(sites);
    tell_notice(ctx);
    return err;
  };
}

Reply list_sites(CommandContext&, const DecodedArgs&) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& s : load_sites()) arr.push_back(site_to_json(s));
  // The reply's JSON type orders keys itself; the values are those of the file.
  return Reply::success(nlohmann::json::parse(arr.dump()));
}

Reply save_site(CommandContext& ctx, const DecodedArgs& a) {
  auto incoming = site_from_json(a.record("site"));
  if (!incoming.site) return Reply::fail(incoming.error);
  std::lock_guard lock(sites_file_lock());
  std::string error;
  auto loaded = load_for_change(ctx, error);
  if (!loaded) return Reply::fail(error);
  auto& sites = *loaded;
  auto it = std::find_if(sites.begin(), sites.end(), [&](const Site& s) { return s.name == incoming.site->name; });
  if (it != sites.end()) *it = std::move(*incoming.site);
  else sites.push_back(std::move(*incoming.site));
  if (sites.size() > 1) sort_sites(sites);
  return save_and_answer(ctx, sites);
}

Reply delete_site(CommandContext& ctx, const DecodedArgs& a) {
  const auto& name = a.text("name");
  std::lock_guard lock(sites_file_lock());
  std::string error;
  auto loaded = load_for_change(ctx, error);
  if (!loaded) return Reply::fail(error);
  auto& sites = *loaded;
  std::erase_if(sites, [&](const Site& s) { return s.name == name; });
  return save_and_answer(ctx, sites);
}

Reply delete_all_sites(CommandContext& ctx, const DecodedArgs&) {
  std::lock_guard lock(sites_file_lock());
  // The user asked for an empty list: a file that can't be read is still
  // moved aside when its text is broken, but its failure doesn't stop this.
  (void)load_sites_for_change();
  return save_and_answer(ctx, {});
}

Reply rename_sites_command(CommandContext& ctx, const DecodedArgs& a) {
  std::vector<RenamePair> pairs;
  for (const auto& p : a.record("renames")) pairs.push_back({p[0].get<std::string>(), p[1].get<std::string>()});
  std::lock_guard lock(sites_file_lock());
  std::string error;
  auto sites = load_for_change(ctx, error);
  if (!sites) return Reply::fail(error);
  if (auto err = rename_sites(*sites, pairs, saver(ctx))) return Reply::fail(*err);
  return Reply::null();
}

Reply duplicate_site_command(CommandContext& ctx, const DecodedArgs& a) {
  std::lock_guard lock(sites_file_lock());
  std::string error;
  auto sites = load_for_change(ctx, error);
  if (!sites) return Reply::fail(error);
  if (auto err = duplicate_site(*sites, a.text("from"), a.text("to"), saver(ctx))) return Reply::fail(*err);
  return Reply::null();
}

}  // namespace

void register_site_commands(CommandRegistry& registry) {
  register_record_decoder("Site", site_record);
  registry.add("list_sites", list_sites);
  registry.add("save_site", save_site);
  registry.add("delete_site", delete_site);
  registry.add("delete_all_sites", delete_all_sites);
  registry.add("rename_sites", rename_sites_command);
  registry.add("duplicate_site", duplicate_site_command);
}

}  // namespace wendrel::app
