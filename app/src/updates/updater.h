#pragma once
// The updater: asks the feed ("latest.json") for a newer version, downloads
// its package, checks the minisign signature over the downloaded bytes and
// the version it names, installs it beside the running copy and restarts
// from it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "updates/minisign.h"

namespace wendrel::app {

struct UpdaterConfig {
  std::string endpoint;              // the feed's HTTPS address
  std::string pubkey;                // the manifest's base64 minisign public key
  std::string current_version;       // the running version
  std::string extra_ca_file;         // a CA trusted besides the system's (tests)
  std::filesystem::path executable;  // the running program
  // Starts the installed program; answers only on failure, with why.
  std::function<std::string(const std::filesystem::path& program)> restart;
  // Why an install must not start now (work a restart would cut short), or
  // empty; checked before anything is fetched and again before the
  // downloaded package is installed.
  std::function<std::string()> blocker;
};

// The configuration of this build: the manifest's feed and key, the
// project's version, /proc/self/exe and a restart by exec, watched by a
// process of the old build that switches back when the new one doesn't
// start.
UpdaterConfig default_updater_config();

struct FoundUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

struct CheckResult {
  std::string error;  // set: the check failed
  std::optional<FoundUpdate> update;
};

class Updater {
 public:
  // An updater for `config`, or the text of why there is none.
  static std::pair<std::optional<Updater>, std::string> create(UpdaterConfig config);

  CheckResult check() const;
  // Empty on success (after the restart was handed over), else why.
  std::string download_and_install(const FoundUpdate& update) const;

 private:
  Updater(UpdaterConfig config, MinisignKey key) : config_(std::move(config)), key_(key) {}
  UpdaterConfig config_;
  MinisignKey key_;
};

// The command bodies: an `UpdateInfo` or null; an error text or nothing.
nlohmann::json check_update(const UpdaterConfig& config);
std::optional<std::string> install_update(const UpdaterConfig& config);

}  // namespace wendrel::app
