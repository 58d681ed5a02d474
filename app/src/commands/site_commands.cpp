// The saved-site commands.

#include "commands/records.h"
#include "commands/register_all.h"
#include "log/app_log.h"
#include "shell_api.h"
#include "sites/rename.h"
#include "sites/site.h"
#include "sites/site_order.h"
#include "sites/sites_file.h"

namespace wendrel::app {
namespace {

struct SiteArg {
  nlohmann::json site;
  static auto fields() { return std::tuple{record("site", &SiteArg::site, "Site", site_record)}; }
};

struct NameArg {
  std::string name;
  static auto fields() { return std::tuple{arg("name", &NameArg::name)}; }
};

// rename_pairs lets through only a list of two-string pairs, which the command relies on when it
// indexes them.
struct RenamesArg {
  nlohmann::json renames;  // [[old name, new name], ...]
  static auto fields() { return std::tuple{record("renames", &RenamesArg::renames, "RenamePairs", rename_pairs)}; }
};

struct DuplicateArgs {
  std::string from;
  std::string to;
  static auto fields() { return std::tuple{arg("from", &DuplicateArgs::from), arg("to", &DuplicateArgs::to)}; }
};

// Tells the user once when an unreadable file was kept aside.
void tell_notice(CommandContext& ctx) {
  // Taking the notice also clears it, so callers may ask after each load and save without
  // repeating a message. A failed notification is only logged and doesn't affect the command's
  // result.
  if (auto notice = take_sites_file_notice()) {
    if (auto nerr = ctx.shell.notify("Saved sites", *notice)) write_log("warn", "notification failed: " + *nerr);
  }
}

// The list a change starts from, read fresh under the file's lock.
std::optional<std::vector<Site>> load_for_change(CommandContext& ctx, std::string& error) {
  auto loaded = load_sites_for_change();
  // Told before the error check, so the user hears of a file set aside even when the command
  // itself then fails.
  tell_notice(ctx);
  if (loaded.error) {
    error = *loaded.error;
    return std::nullopt;
  }
  return std::move(loaded.sites);
}

// The shared last step of the commands that save directly. The caller must already hold the file's
// lock, and the list passed replaces the whole saved list.
Reply save_and_answer(CommandContext& ctx, const std::vector<Site>& sites) {
  auto err = save_sites(sites);
  tell_notice(ctx);
  if (err) return Reply::fail(*err);
  return Reply::null();
}

// The save step of a rename or duplicate.
SaveSites saver(CommandContext& ctx) {
  // Holds the context by reference, so the returned function may be called only while the command
  // is still running and must not be stored.
  return [&ctx](const std::vector<Site>& sites) {
    auto err = save_sites(sites);
    tell_notice(ctx);
    return err;
  };
}

Reply list_sites(CommandContext&, const NoArgs&) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& s : load_sites()) arr.push_back(site_to_json(s));
  // The reply's JSON type orders keys itself; the values are those of the file.
  return Reply::success(nlohmann::json::parse(arr.dump()));
}

Reply save_site(CommandContext& ctx, const SiteArg& a) {
  // Decoded before the lock is taken, so a bad record is rejected without touching the file.
  auto incoming = site_from_json(a.site);
  if (!incoming.site) return Reply::fail(incoming.error);
  // Held from the load to the save. Renames and duplicates run on the task pool and could
  // otherwise start from the same list, and the later save would drop the earlier change.
  std::lock_guard lock(sites_file_lock());
  std::string error;
  auto loaded = load_for_change(ctx, error);
  if (!loaded) return Reply::fail(error);
  auto& sites = *loaded;
  // The name is the key, compared exactly: with A and B saved, saving B replaces it, while saving
  // b adds a third entry.
  auto it = std::find_if(sites.begin(), sites.end(), [&](const Site& s) { return s.name == incoming.site->name; });
  if (it != sites.end()) *it = std::move(*incoming.site);
  else sites.push_back(std::move(*incoming.site));
  if (sites.size() > 1) sort_sites(sites);
  return save_and_answer(ctx, sites);
}

Reply delete_site(CommandContext& ctx, const NameArg& a) {
  const auto& name = a.name;
  std::lock_guard lock(sites_file_lock());
  std::string error;
  auto loaded = load_for_change(ctx, error);
  if (!loaded) return Reply::fail(error);
  auto& sites = *loaded;
  // A name that isn't in the list removes nothing; the list is still saved and the answer is null,
  // so deleting twice is no error.
  std::erase_if(sites, [&](const Site& s) { return s.name == name; });
  return save_and_answer(ctx, sites);
}

Reply delete_all_sites(CommandContext& ctx, const NoArgs&) {
  std::lock_guard lock(sites_file_lock());
  // The user asked for an empty list: a file that can't be read is still
  // moved aside when its text is broken, but its failure doesn't stop this.
  (void)load_sites_for_change();
  // The empty braces become an empty list. This call also delivers any notice left by the load
  // above, whose result is discarded.
  return save_and_answer(ctx, {});
}

Reply rename_sites_command(CommandContext& ctx, const RenamesArg& a) {
  std::vector<RenamePair> pairs;
  // Copied out before the lock is taken; both indexes exist because the decoder checked each pair.
  for (const auto& p : a.renames) pairs.push_back({p[0].get<std::string>(), p[1].get<std::string>()});
  std::lock_guard lock(sites_file_lock());
  std::string error;
  auto sites = load_for_change(ctx, error);
  if (!sites) return Reply::fail(error);
  // The save is handed over as a function, so rename_sites runs it at the point it chooses and
  // sees whether it failed.
  if (auto err = rename_sites(*sites, pairs, saver(ctx))) return Reply::fail(*err);
  return Reply::null();
}

Reply duplicate_site_command(CommandContext& ctx, const DuplicateArgs& a) {
  std::lock_guard lock(sites_file_lock());
  std::string error;
  auto sites = load_for_change(ctx, error);
  if (!sites) return Reply::fail(error);
  // Same arrangement as the rename: duplicate_site gets the fresh list and the save step, and its
  // error text becomes the rejection.
  if (auto err = duplicate_site(*sites, a.from, a.to, saver(ctx))) return Reply::fail(*err);
  return Reply::null();
}

}  // namespace

void register_site_commands(CommandRegistry& registry) {
  registry.add("rename_sites", RunKind::Task, rename_sites_command);
  registry.add("duplicate_site", RunKind::Task, duplicate_site_command);
  registry.add("list_sites", RunKind::Inline, list_sites);
  registry.add("save_site", RunKind::Inline, save_site);
  registry.add("delete_site", RunKind::Inline, delete_site);
  registry.add("delete_all_sites", RunKind::Inline, delete_all_sites);
}

}  // namespace wendrel::app
