#include "updates/installed_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "updates/start_watch.h"
#include "updates/tar_unpack.h"

namespace wendrel::app {
namespace fs = std::filesystem;
namespace {

std::string random_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

bool plain_component(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s[0] != '.';
}

}  // namespace

std::optional<InstalledTree> find_installed_tree(const fs::path& exe) {
  std::error_code ec;
  fs::path real = fs::canonical(exe, ec);
  if (ec || real.filename() != "wendrel" || real.parent_path().filename() != "bin") return std::nullopt;
  fs::path running = real.parent_path().parent_path();
  fs::path base = running.parent_path();
  fs::path current = base / "current";
  if (!fs::is_symlink(fs::symlink_status(current, ec))) return std::nullopt;
  fs::path target = fs::canonical(current, ec);
  if (ec || target != running) return std::nullopt;
  return InstalledTree{base, running};
}

std::error_code point_link(const fs::path& base, const std::string& name, const fs::path& target) {
  std::error_code ec;
  const fs::path link_tmp = base / (".link-" + random_suffix());
  fs::create_symlink(target, link_tmp, ec);
  if (!ec) fs::rename(link_tmp, base / name, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(link_tmp, ignore);
  }
  return ec;
}

std::string install_package(const InstalledTree& tree, const std::string& version, const std::string& package) {
  if (!plain_component(version)) return "The update's version is not a usable folder name: " + version;
  fs::path final_dir = tree.base / version;
  if (final_dir == tree.running) return "The update's version is the running one";
  fs::path staging = tree.base / (".incoming-" + version + "-" + random_suffix());
  std::error_code ec;
  if (!fs::create_directory(staging, ec) || ec)
    return "Could not make a folder for the update in " + tree.base.string();
  ::chmod(staging.c_str(), 0755);
  auto discard = [&] { fs::remove_all(staging, ec); };

  std::string err = unpack_tar_gz(package, staging);
  if (!err.empty()) {
    discard();
    return err;
  }
  // A start marker can only come from the new build itself, once it runs.
  fs::remove(staging / kStartMarker, ec);
  // The unpacked tree must be a program we can start.
  fs::path exe = staging / "bin" / "wendrel";
  if (!fs::is_regular_file(fs::symlink_status(exe, ec)) || ::access(exe.c_str(), X_OK) != 0) {
    discard();
    return "The update package holds no program bin/wendrel";
  }
  // A leftover folder of the same version (an earlier attempt) is replaced;
  // it is not the running one.
  if (fs::exists(fs::symlink_status(final_dir, ec))) {
    fs::path old = tree.base / (".old-" + version + "-" + random_suffix());
    fs::rename(final_dir, old, ec);
    if (ec) {
      discard();
      return "Could not replace the folder " + final_dir.string() + ": " + ec.message();
    }
    fs::remove_all(old, ec);
  }
  fs::rename(staging, final_dir, ec);
  if (ec) {
    discard();
    return "Could not put the update in place: " + ec.message();
  }
  // The running version stays, named by "previous", until the new one has
  // shown that it starts; the watcher switches back to it otherwise.
  ec = point_link(tree.base, kPreviousLink, tree.running.filename());
  if (!ec) ec = point_link(tree.base, "current", version);
  if (ec) {
    const std::string why = ec.message();
    std::error_code ignore;
    fs::remove(tree.base / kPreviousLink, ignore);
    fs::remove_all(final_dir, ignore);
    return "Could not switch to the update: " + why;
  }
  return "";
}

}  // namespace wendrel::app
