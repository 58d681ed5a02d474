/*
 * Works out the data folder from the environment on each call, and the log folder from that; it
 * creates neither.
 */
#include "startup/app_paths.h"

#include <cstdlib>

#include "startup/app_identity.h"

namespace wendrel::app {

std::optional<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is passed over in favour of HOME.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kAppIdentifier;
}

std::optional<std::filesystem::path> app_log_dir() {
  auto d = app_data_dir();
  if (!d) return std::nullopt;
  return *d / "logs";
}

}  // namespace wendrel::app
