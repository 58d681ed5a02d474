// An OpenSSH client configuration as the user wrote it: its lines read into
// Host blocks, every named host resolved (tokens, ports, identity files) and
// the host patterns matched against names. Includes point into an empty
// folder of this run, so no file of the machine is read.

#include <unistd.h>

#include <filesystem>

#include "fuzz_entry.h"
#include "imports/ssh_config.h"

using namespace wendrel::app;
namespace fs = std::filesystem;

namespace {
// An empty home of this process, removed again when it ends.
struct EmptyHome {
  EmptyHome() : path(fs::temp_directory_path() / ("wendrel-fuzz-ssh-" + std::to_string(::getpid()))) {
    fs::create_directories(path / ".ssh");
  }
  ~EmptyHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  EmptyHome(const EmptyHome&) = delete;
  EmptyHome& operator=(const EmptyHome&) = delete;
  fs::path path;
};

const fs::path& empty_home() {
  static const EmptyHome home;
  return home.path;
}
}  // namespace

WENDREL_FUZZ_ENTRY(ssh_config) {
  const std::string text(wendrel::fuzz::as_text(data, size));
  SshConfigState state;
  state.home = empty_home();
  state.ssh_dir = state.home / ".ssh";
  parse_ssh_config(state, text, 0);
  WENDREL_FUZZ_CHECK(ssh_config, !state.blocks.empty() && !state.blocks.front().patterns);
  std::size_t resolved = 0;
  for (const auto& block : state.blocks) {
    if (!block.patterns) continue;
    for (const auto& pattern : *block.patterns) {
      if (++resolved > 64) return;  // bounded work for one input
      auto r = resolve_ssh_host(state.blocks, pattern, "user", state.home);
      (void)host_pattern_matches(pattern, r.host_name);
      if (auto pj = r.options.find("proxyjump"); pj != r.options.end())
        (void)resolve_ssh_host(state.blocks, pj->second, r.user, state.home);
    }
  }
}
