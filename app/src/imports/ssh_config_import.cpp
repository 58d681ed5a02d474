/*
 * Turns the user's OpenSSH client configuration into saved SFTP sites. The config is parsed once
 * into host blocks, the first literal pattern of a block names a site, and that name is then
 * resolved against all the blocks to get its address, login and key. Sites are gathered in a local
 * list first; the sites file is locked only for the load, merge and save that follow. Problems
 * with one host go into the report as warnings or skips, while a config or sites file that can't
 * be used ends the import with an error text.
 */
#include "imports/ssh_config_import.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "base/file_io.h"
#include "base/utf8.h"
#include "imports/ssh_config.h"
#include "sites/site_order.h"
#include "sites/sites_file.h"

namespace wendrel::app {
namespace fs = std::filesystem;
namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return {};
  return v;
}

std::string default_user() {
  const char* u = std::getenv("USER");
  if (u && is_valid_utf8(u)) return u;
  return env_text("USERNAME");
}

// For `Host !db *.lan web1 web2` this answers web1: negated and wildcard patterns name no single
// machine. Only the first literal counts, so web2 gets no site of its own.
std::optional<std::string> block_name(const SshHostBlock& b) {
  if (!b.patterns) return std::nullopt;
  for (const auto& p : *b.patterns)
    if (!p.starts_with("!") && p.find_first_of("*?") == std::string::npos) return p;
  return std::nullopt;
}

struct JumpSpec {
  std::string user;
  std::string host;
  std::optional<std::uint16_t> port;
};

// Splits `ann@gate:2222` into ann, gate and 2222. A tail that parse_port rejects stays part of the
// host, and a missing user or port is left empty for the caller to fill from the jump host's own
// settings.
JumpSpec split_jump(const std::string& value) {
  JumpSpec j;
  std::string rest = value;
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    j.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    if (auto port = parse_port(rest.substr(colon + 1))) {
      j.port = port;
      rest = rest.substr(0, colon);
    }
  }
  j.host = rest;
  return j;
}

bool exists_at(const std::string& p) {
  std::error_code ec;
  // Looks at the link itself, so a dangling symlink still counts as existing.
  return fs::exists(fs::symlink_status(p, ec));
}

// Whether an SSH agent answers here: SSH_AUTH_SOCK names a socket that
// exists. Without one, a host without a key file could only fail to log in.
bool agent_running() {
  const std::string sock = env_text("SSH_AUTH_SOCK");
  if (sock.empty()) return false;
  std::error_code ec;
  return fs::is_socket(fs::status(sock, ec));
}

}  // namespace

ImportOutcome import_ssh_config() {
  std::string home = env_text("HOME");
  if (home.empty()) home = env_text("USERPROFILE");
  if (home.empty()) return std::string("cannot locate home directory");
  const fs::path ssh_dir = fs::path(home) / ".ssh";
  const fs::path config = ssh_dir / "config";
  auto read = read_whole_file(config);
  if (!read.ok()) return "Cannot read " + config.string() + ": " + std::strerror(read.error().os_code().value_or(EIO));
  std::string text = std::move(*read);
  if (!is_valid_utf8(text)) return "Cannot read " + config.string() + ": stream did not contain valid UTF-8";

  const std::string user = default_user();
  SshConfigState state;
  state.home = home;
  state.ssh_dir = ssh_dir;
  parse_ssh_config(state, text, 0);

  ImportReport report;
  report.warnings = state.warnings;
  const bool agent = agent_running();
  // A host without a key file logs in through the agent when one runs, else
  // with a password asked for when connecting; the report says which.
  const auto keyless_mode = [&](const std::string& name, const std::string& what) {
    if (agent) return std::string("agent");
    report.warnings.push_back(name + " — no key file for " + what +
                              " and no SSH agent running: imported with password login (asked when connecting)");
    return std::string("password");
  };
  std::set<std::string> seen;
  std::vector<Site> collected;
  for (const auto& block : state.blocks) {
    auto name = block_name(block);
    // A repeated name is dropped: resolving it again would take the same blocks and give the same
    // site.
    if (!name || !seen.insert(*name).second) continue;
    auto r = resolve_ssh_host(state.blocks, *name, user, home);
    Site s;
    s.name = *name;
    s.protocol = "sftp";
    s.host = r.host_name;
    s.port = r.port;
    s.username = r.user;
    s.key_path = r.identity_file;
    s.auth_mode = s.key_path.empty() ? keyless_mode(*name, "the server") : "key";
    s.jump_port = 22;
    s.jump_auth_mode = "password";
    // ProxyCommand is never run; the site is imported without it.
    if (r.options.contains("proxycommand"))
      report.warnings.push_back(*name + " — ProxyCommand isn't supported; imported without it");
    if (auto pj = r.options.find("proxyjump"); pj != r.options.end()) {
      std::string lower = pj->second;
      for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // Skipping here leaves the site out entirely, so it isn't saved as if it could be reached
      // directly.
      if (pj->second.find(',') != std::string::npos) {
        report.skipped.push_back(*name + " — ProxyJump through several hosts isn't supported");
        continue;
      }
      if (lower != "none") {
        auto spec = split_jump(pj->second);
        // The jump host may itself be an alias with its own block, which supplies address, login
        // and key. What ProxyJump spells out wins: with `gate:2222` and Port 2200 in gate's block,
        // the jump port is 2222.
        auto jr = resolve_ssh_host(state.blocks, spec.host, user, home);
        s.use_jump = true;
        s.jump_host = jr.host_name;
        s.jump_port = spec.port.value_or(jr.port);
        s.jump_user = spec.user.empty() ? jr.user : spec.user;
        s.jump_key_path = jr.identity_file;
        s.jump_auth_mode = s.jump_key_path.empty() ? keyless_mode(*name, "its jump host") : "key";
      }
    }
    for (const auto* key : {&s.key_path, &s.jump_key_path})
      if (!key->empty() && !exists_at(*key)) report.warnings.push_back(*name + " — key file " + *key + " not found");
    collected.push_back(std::move(s));
  }
  // With hosts that were all skipped the report is still returned, as it says why.
  if (collected.empty() && report.skipped.empty()) return "No Host entries found in " + config.string();
  std::lock_guard lock(sites_file_lock());
  auto loaded = load_sites_for_change();
  if (auto notice = take_sites_file_notice()) report.warnings.push_back(*notice);
  if (loaded.error) return *loaded.error;
  auto& sites = loaded.sites;
  for (auto& s : collected) {
    upsert_site(sites, std::move(s));
    ++report.imported;
  }
  sort_sites(sites);
  if (auto err = save_sites(sites)) return *err;
  return report;
}

}  // namespace wendrel::app
