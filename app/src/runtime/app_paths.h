#pragma once
// Where the application keeps its own files: $XDG_DATA_HOME (else
// ~/.local/share) / the application identifier.

#include <filesystem>
#include <optional>
#include <string>

namespace wendrel::app {

// The application's data folder, or none when neither XDG_DATA_HOME (absolute)
// nor HOME is set.
std::optional<std::filesystem::path> app_data_dir();
// Its "logs" folder, which holds wendrel.log.
std::optional<std::filesystem::path> app_log_dir();
// The application's cache folder: $XDG_CACHE_HOME (absolute) or ~/.cache, and
// the application identifier; none when neither is set.
std::optional<std::filesystem::path> app_cache_dir();

// Where the web view keeps its storage (cookies, local storage) and its
// cache. Both are folders of the user's own; without HOME there is no shared
// fallback such as /tmp/.cache, which any other user could make or read
// first.
struct WebStorageDirs {
  std::filesystem::path data;
  std::filesystem::path cache;
};
struct WebStorageChoice {
  std::optional<WebStorageDirs> dirs;
  std::string error;  // why the program cannot start, when there are none
};
// The data folder (else the cache folder) and the cache folder (else a
// "cache" folder inside the data folder); with neither, the text to show.
WebStorageChoice web_storage_dirs();

}  // namespace wendrel::app
