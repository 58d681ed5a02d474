#pragma once
// Unpacks a .tar.gz held in memory into an empty folder, refusing members
// that could land outside it: absolute names, "..", links whose target
// leaves the folder, hard links, devices and FIFOs. Owners are not kept.

#include <filesystem>
#include <string>
#include <string_view>

namespace wendrel::app {

// Empty on success, else why the archive was refused.
std::string unpack_tar_gz(std::string_view archive, const std::filesystem::path& into);

}  // namespace wendrel::app
