/*
 * Declares a two-step reading: parse_ssh_config fills an SshConfigState, whose blocks
 * resolve_ssh_host then searches for one name. home and ssh_dir must be set before parsing,
 * because Include paths are expanded against them.
 */
#pragma once
// Reading the user's OpenSSH client configuration: Host blocks, Include,
// Match (skipped) and the per-name resolution of options. Nothing in the
// file is ever run.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendrel::app {

// Options keep file order and duplicates, with keywords in lower case; choosing between them is
// left to resolve_ssh_host.
struct SshHostBlock {
  std::optional<std::vector<std::string>> patterns;  // none for the global block
  std::vector<std::pair<std::string, std::string>> options;
};

struct SshConfigState {
  std::vector<SshHostBlock> blocks{SshHostBlock{}};
  // Texts about skipped Match blocks and Includes nested too deeply.
  std::vector<std::string> warnings;
  std::filesystem::path home;
  std::filesystem::path ssh_dir;
  // Set by a Match line and cleared by the next Host line; options met meanwhile are dropped.
  bool in_match = false;
};

struct ResolvedSshHost {
  std::string host_name;
  std::string user;
  std::string identity_file;
  std::uint16_t port = 22;
  std::map<std::string, std::string> options;
};

void parse_ssh_config(SshConfigState& state, const std::string& text, int depth);
std::vector<std::filesystem::path> expand_include(const std::string& word, const std::filesystem::path& ssh_dir,
                                                  const std::filesystem::path& home);
std::vector<std::filesystem::path> glob_dir_entries(const std::filesystem::path& dir, const std::string& pattern);
bool host_pattern_matches(const std::string& pattern, const std::string& name);
bool wildcard_match(const std::u32string& pattern, const std::u32string& name);
ResolvedSshHost resolve_ssh_host(const std::vector<SshHostBlock>& blocks, const std::string& name,
                                 const std::string& default_user, const std::filesystem::path& home);
// Each one-letter argument replaces the token of its letter, so n stands in for "%n"; "%%" gives
// "%", and unknown pairs stay as they are.
std::string expand_ssh_tokens(const std::string& value, const std::string& n, const std::string& h,
                              const std::string& r, const std::string& u, const std::string& d);

}  // namespace wendrel::app
