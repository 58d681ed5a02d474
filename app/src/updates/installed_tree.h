#pragma once
// The installed layout the updater switches between: beside each other in
// one folder, one folder per version (each an installed tree with
// bin/wendrel) and the link "current" naming the one that runs.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace wendrel::app {

struct InstalledTree {
  std::filesystem::path base;     // the folder holding the versions and "current"
  std::filesystem::path running;  // the running version's folder
};

// The tree the executable at `exe` belongs to, when it runs from one.
std::optional<InstalledTree> find_installed_tree(const std::filesystem::path& exe);

// Points the link base/name at target with one rename (a new link made
// beside it first), so the link always names one whole version.
std::error_code point_link(const std::filesystem::path& base, const std::string& name,
                           const std::filesystem::path& target);

// Unpacks a verified package into base/<version>, points "previous" at the
// running version and "current" at the new one, each with one rename. Empty on success, else why (and nothing changed:
// the running copy and "current" are as they were).
std::string install_package(const InstalledTree& tree, const std::string& version, const std::string& package);

}  // namespace wendrel::app
