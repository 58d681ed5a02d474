#pragma once
// Where the application keeps its own files: $XDG_DATA_HOME (else
// ~/.local/share) / the application identifier.

#include <filesystem>
#include <optional>

namespace wendrel::app {

// The application's data folder, or none when neither XDG_DATA_HOME (absolute)
// nor HOME is set.
std::optional<std::filesystem::path> app_data_dir();
// Its "logs" folder, which holds wendrel.log.
std::optional<std::filesystem::path> app_log_dir();

}  // namespace wendrel::app
