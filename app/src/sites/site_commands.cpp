/*
 * Answers the commands that list and change the saved sites. A change takes the sites file lock,
 * loads the list unless it is to be emptied, alters it in memory and passes it to save_and_answer,
 * which writes it and forms the reply. The lock spans load and save, since two changes starting
 * from the same list would otherwise undo each other. Listing takes no lock here.
 */
#include "sites/site_commands.h"

#include "dispatch/dispatcher.h"
#include "log/app_log.h"
#include "shell_api.h"
#include "sites/rename.h"
#include "sites/site_order.h"
#include "sites/sites_file.h"

namespace wendrel::app {
namespace {

// Saves the list; tells the user once when an unreadable file was kept aside.
CommandOutcome save_and_answer(CommandContext& ctx, const std::vector<Site>& sites) {
  auto err = save_sites(sites);
  // Asked for before the save's error is looked at, so the user gets the notice even when the save
  // failed. A failed notification is only logged and doesn't change the reply.
  if (auto notice = take_sites_file_notice()) {
    if (auto nerr = ctx.shell.notify("Saved sites", *notice)) write_log("warn", "notification failed: " + *nerr);
  }
  if (err) return CommandOutcome::failure(*err);
  return CommandOutcome::success();
}

CommandOutcome list_sites(CommandContext&, const DecodedArgs&) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& s : load_sites()) arr.push_back(site_to_json(s));
  // The reply's JSON type orders keys itself; the values are those of the file.
  return CommandOutcome::success(nlohmann::json::parse(arr.dump()));
}

CommandOutcome save_site(CommandContext& ctx, const DecodedArgs& a) {
  // Decoded before the lock is taken, so a bad record is refused without touching the file.
  auto incoming = site_from_json(a.record("site"));
  if (!incoming.site) return CommandOutcome::failure(incoming.error);
  std::lock_guard lock(sites_file_lock());
  auto sites = load_sites();
  auto it = std::find_if(sites.begin(), sites.end(), [&](const Site& s) { return s.name == incoming.site->name; });
  // The name is the key: an exact match is replaced whole, anything else is a new site. Renaming
  // through this command would therefore add a second entry.
  if (it != sites.end()) *it = std::move(*incoming.site);
  else sites.push_back(std::move(*incoming.site));
  if (sites.size() > 1) sort_sites(sites);
  return save_and_answer(ctx, sites);
}

CommandOutcome delete_site(CommandContext& ctx, const DecodedArgs& a) {
  const auto& name = a.text("name");
  std::lock_guard lock(sites_file_lock());
  auto sites = load_sites();
  // An unknown name removes nothing; the list is saved all the same and the command succeeds if
  // the save does.
  std::erase_if(sites, [&](const Site& s) { return s.name == name; });
  return save_and_answer(ctx, sites);
}

CommandOutcome delete_all_sites(CommandContext& ctx, const DecodedArgs&) {
  std::lock_guard lock(sites_file_lock());
  return save_and_answer(ctx, {});
}

CommandOutcome rename_sites_command(CommandContext& ctx, const DecodedArgs& a) {
  std::vector<RenamePair> pairs;
  // Each entry must be an array of two strings, old name first: ["a", "b"] renames "a" to "b".
  for (const auto& p : a.record("renames")) pairs.push_back({p[0].get<std::string>(), p[1].get<std::string>()});
  std::lock_guard lock(sites_file_lock());
  auto sites = load_sites();
  if (auto err = rename_sites(sites, pairs)) return CommandOutcome::failure(*err);
  return save_and_answer(ctx, sites);
}

CommandOutcome duplicate_site_command(CommandContext& ctx, const DecodedArgs& a) {
  // Held from the load on, so a name found free stays free until the list is saved.
  std::lock_guard lock(sites_file_lock());
  auto sites = load_sites();
  if (auto err = duplicate_site(sites, a.text("from"), a.text("to"))) return CommandOutcome::failure(*err);
  return save_and_answer(ctx, sites);
}

}  // namespace

// The handlers are local to this file, so other code reaches them only through the names
// registered here.
void register_site_commands(CommandRegistry& registry) {
  register_site_record();
  registry.add("list_sites", list_sites);
  registry.add("save_site", save_site);
  registry.add("delete_site", delete_site);
  registry.add("delete_all_sites", delete_all_sites);
  registry.add("rename_sites", rename_sites_command);
  registry.add("duplicate_site", duplicate_site_command);
}

}  // namespace wendrel::app
