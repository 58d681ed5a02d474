#include "local/key_file.h"

#include "local/local_files.h"
#include "shell_api.h"

namespace wendrel::app {

std::string key_file_start_folder(const std::string& current) {
  const std::string expanded = expand_home(current);
  const auto slash = expanded.rfind('/');
  if (slash != std::string::npos) {
    const std::string parent = slash == 0 ? "/" : expanded.substr(0, slash);
    if (local_is_dir(parent)) return parent;
  }
  std::string home = home_dir();
  const std::string ssh = home + (!home.empty() && home.back() == '/' ? "" : "/") + ".ssh";
  if (local_is_dir(ssh)) return ssh;
  return home;
}

std::optional<std::string> pick_key_file(Shell& shell, const std::string& current) {
  auto chosen = shell.pick_file("Choose private key", key_file_start_folder(current));
  if (!chosen) return std::nullopt;
  return chosen;
}

}  // namespace wendrel::app
