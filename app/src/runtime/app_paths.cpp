/*
 * Derives the application's folders from environment variables alone, without creating them or
 * checking that they exist.
 */
#include "runtime/app_paths.h"

#include <cstdlib>

#include "runtime/app_identity.h"

namespace wendrel::app {

std::optional<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is ignored as if unset, and HOME decides instead.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kAppIdentifier;
}

std::optional<std::filesystem::path> app_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / ".cache" / kAppIdentifier;
}

WebStorageChoice web_storage_dirs() {
  auto data = app_data_dir();
  auto cache = app_cache_dir();
  if (!data && !cache)
    return {std::nullopt,
            "cannot start: HOME is not set (nor an absolute XDG_DATA_HOME or XDG_CACHE_HOME), so there is no "
            "private folder for the web view's storage; set HOME and start again"};
  // At least one folder is known here, and data must be settled first because the next line
  // dereferences it. With only XDG_DATA_HOME=/d, the cache becomes a "cache" folder inside the
  // data folder; with only XDG_CACHE_HOME=/c, both are the same folder.
  if (!data) data = cache;
  if (!cache) cache = *data / "cache";
  return {WebStorageDirs{*data, *cache}, ""};
}

std::optional<std::filesystem::path> app_log_dir() {
  auto d = app_data_dir();
  if (!d) return std::nullopt;
  return *d / "logs";
}

}  // namespace wendrel::app
