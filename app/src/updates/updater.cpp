/*
 * Carries an update from the feed's answer to the restarted program. Both command bodies build an
 * Updater through create, which refuses a bad feed address or key, and then call check.
 * check_update turns every failure into null, while install_update goes on to download_and_install
 * and returns the failure's text. Inside, an empty string means success, and install_update turns
 * it into nullopt. Signature and version are checked on the bytes in memory before install_package
 * gets those same bytes, and the restart comes last because a successful exec does not return.
 */
#include "updates/updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "edit/edit_watch.h"
#include "runtime/app_version.h"
#include "updates/https_fetch.h"
#include "updates/installed_tree.h"
#include "updates/semver.h"
#include "updates/start_watch.h"
#include "updates/update_manifest.h"

namespace wendrel::app {
namespace {

// Both caps go to https_get, since a body is held in memory as one string before it is parsed or
// verified.
constexpr std::size_t kMaxFeed = std::size_t{1} << 20;     // 1 MiB
constexpr std::size_t kMaxPackage = std::size_t{1} << 30;  // 1 GiB
constexpr const char* kPlatform = "linux-x86_64";

// Each return here is a failure text, as nothing after a successful execv runs. The watcher must
// therefore be started before the exec.
std::string exec_restart(const std::filesystem::path& program) {
  // Copies saved since their watcher last looked go up first; what still is
  // not on the server stays in this run's private folder, which the new
  // program's sweep finds unowned and takes the copies out of.
  flush_edits_before_quit(std::chrono::seconds(10));
  // program is <base>/current/bin/wendrel; "current" names the new version.
  const auto base = program.parent_path().parent_path().parent_path();
  std::error_code ec;
  const auto version = std::filesystem::read_symlink(base / "current", ec).string();
  // "current" already names the new version here, so the watcher is started from the running
  // program's resolved path. It is resolved now because /proc/self/exe means something else in
  // another process.
  const auto self = std::filesystem::canonical("/proc/self/exe", ec);
  std::string why = ec ? "the running program can't be found" : spawn_update_watcher(self, base, version);
  if (!why.empty()) {
    // Without a watcher nothing could switch back: stay on this version.
    if (roll_back_update(base, version).empty()) {
      // Done only after a successful roll back. The error code form does not throw, so a note that
      // isn't there changes nothing.
      std::filesystem::remove(base / kRollbackNote, ec);
      return "The update was not started (" + why + "); Wendrel stays at this version";
    }
    return "The update is installed but was not started (" + why + "); start Wendrel again";
  }
  // execv wants writable char pointers, so argv points into this string, which must stay unchanged
  // until the call. The new program gets its path as argv[0] and no other arguments.
  std::string path = program.string();
  std::array<char*, 2> argv{path.data(), nullptr};
  ::execv(path.c_str(), argv.data());
  // Taken before the roll back, whose own system calls could overwrite errno.
  const std::string err = std::strerror(errno);
  // Still running this build: take the update back (the watcher then sees
  // "current" no longer names it and ends).
  if (roll_back_update(base, version).empty()) {
    std::filesystem::remove(base / kRollbackNote, ec);
    return "The update could not be started (" + err + "); Wendrel stays at this version";
  }
  return "Installed the update, but could not start it: " + err + "; start Wendrel again";
}

// A missing key and a value of another type, such as null or 2, both give nullopt, so a badly
// typed feed field throws nothing.
std::optional<std::string> text_at(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// extra_ca_file and blocker stay empty; an empty blocker is skipped wherever it would be asked.
UpdaterConfig default_updater_config() {
  UpdaterConfig c;
  c.endpoint = kUpdateEndpoint;
  c.pubkey = kUpdatePubkey;
  c.current_version = kAppVersion;
  c.executable = "/proc/self/exe";
  c.restart = exec_restart;
  return c;
}

std::pair<std::optional<Updater>, std::string> Updater::create(UpdaterConfig config) {
  if (config.endpoint.empty()) return {std::nullopt, "No update feed is configured"};
  if (config.endpoint.rfind("https://", 0) != 0) return {std::nullopt, "The update feed is not an HTTPS address"};
  auto key = parse_manifest_pubkey(config.pubkey);
  if (!key.key) return {std::nullopt, key.error};
  return {Updater(std::move(config), *key.key), ""};
}

// Three outcomes: an error text, no error and no update (nothing newer), or no error with the
// update filled in.
CheckResult Updater::check() const {
  auto running = parse_semver(config_.current_version);
  if (!running) return {"The running version " + config_.current_version + " is not a version number", {}};
  FetchResult r = https_get(config_.endpoint, config_.extra_ca_file, kMaxFeed);
  if (!r.transport_ok) return {"Could not reach the update feed: " + r.error, {}};
  if (r.status < 200 || r.status > 299) return {"The update feed answered with status: `" + status_text(r) + "`", {}};
  // The false turns exceptions off: broken JSON gives a discarded value, which is no object and so
  // ends in the error below.
  auto feed = nlohmann::json::parse(r.body, nullptr, false);
  if (!feed.is_object()) return {"The update feed is not a JSON object", {}};
  auto version = text_at(feed, "version");
  auto offered = version ? parse_semver(*version) : std::nullopt;
  if (!offered) return {"The update feed names no valid version", {}};
  // Running 1.4.0, an offered 1.4.0 or 1.3.9 ends here. This comes before the platform look-up, so
  // a feed without our package is an error only when its version is newer.
  if (compare_semver(*offered, *running) <= 0) return {"", std::nullopt};
  FoundUpdate found;
  found.version = *version;
  found.notes = text_at(feed, "notes");
  // Empty notes count as none, so check_update answers null for them rather than "".
  if (found.notes && found.notes->empty()) found.notes.reset();
  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(kPlatform))
    return {std::string("The update feed offers no package for ") + kPlatform, {}};
  const auto& entry = (*platforms)[kPlatform];
  // An entry that is not an object leaves both values unset and shares the error below.
  auto url = entry.is_object() ? text_at(entry, "url") : std::nullopt;
  auto sig = entry.is_object() ? text_at(entry, "signature") : std::nullopt;
  if (!url || !sig) return {"The update feed's package entry lacks its url or signature", {}};
  found.url = *url;
  found.signature = *sig;
  return {"", found};
}

std::string Updater::download_and_install(const FoundUpdate& update) const {
  // Only a copy that runs from an installed tree can switch to another.
  auto tree = find_installed_tree(config_.executable);
  if (!tree)
    return "This copy of Wendrel does not run from an installed release (it was started from a build folder), so it "
           "cannot update itself; install the release package instead";
  // Fetched only once the installed tree is known, so a copy that cannot update itself downloads
  // nothing.
  FetchResult r = https_get(update.url, config_.extra_ca_file, kMaxPackage);
  if (!r.transport_ok) return "Could not download the update: " + r.error;
  if (r.status < 200 || r.status > 299) return "Download request failed with status: `" + status_text(r) + "`";

  auto verified = verify_minisign(key_, update.signature, r.body);
  if (!verified.ok) return verified.error;
  // The version is read from the comment only after the signature has been verified.
  auto signed_for = signed_version(verified.ok->trusted_comment);
  if (!signed_for)
    return "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
           "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";
  // Compared as text, not as version numbers: "1.4.0" and "1.4.0+1" do not match.
  if (*signed_for != update.version)
    return "The update was signed for version " + *signed_for + " but the update endpoint announced version " +
           update.version +
           ". The endpoint response may have been tampered with to force installing a different release.";

  // Work may have started while the package was downloading: ask again
  // right before anything is installed and the program restarts.
  if (config_.blocker)
    if (std::string why = config_.blocker(); !why.empty()) return why;
  std::string err = install_package(*tree, update.version, r.body);
  if (!err.empty()) return err;
  // The path runs through the "current" link. With base /opt/w it is /opt/w/current/bin/wendrel,
  // and exec_restart drops the last three parts to get /opt/w back. Without a restart function,
  // installing alone is success.
  return config_.restart ? config_.restart(tree->base / "current" / "bin" / "wendrel") : "";
}

nlohmann::json check_update(const UpdaterConfig& config) {
  // A build without a real version never asks the feed.
  if (config.current_version == "0.0.0") return nullptr;
  auto [updater, error] = Updater::create(config);
  if (!updater) return nullptr;
  CheckResult c = updater->check();
  if (!c.error.empty() || !c.update) return nullptr;
  return nlohmann::json{{"version", c.update->version},
                        {"notes", c.update->notes ? nlohmann::json(*c.update->notes) : nlohmann::json(nullptr)}};
}

std::optional<std::string> install_update(const UpdaterConfig& config) {
  if (config.blocker)
    if (std::string why = config.blocker(); !why.empty()) return why;
  auto [updater, error] = Updater::create(config);
  if (!updater) return error;
  // The feed is asked afresh, so the version installed may be newer than the one check_update last
  // showed.
  CheckResult c = updater->check();
  if (!c.error.empty()) return c.error;
  // Having nothing to install comes back as text, since nullopt is kept for a finished install.
  if (!c.update) return std::string("already up to date");
  std::string err = updater->download_and_install(*c.update);
  if (!err.empty()) return err;
  return std::nullopt;
}

}  // namespace wendrel::app
