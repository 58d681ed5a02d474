/*
 * Imports the sessions of a WinSCP INI export as saved sites. The parsed sections pass one by one
 * through SessionImport::run, which either drops a section, records it as skipped with a reason,
 * or appends a site to a list shared across the run. Key files are converted and passwords stored
 * while the sections are walked; the list is merged into the sites file afterwards, under its
 * lock. The password forms in the parsed copy are wiped before that merge, so run must have
 * finished with all sections by then.
 */
#include "imports/winscp_import.h"

#include <map>
#include <mutex>
#include <optional>

#include "imports/ini_reader.h"
#include "imports/ppk_convert.h"
#include "imports/stored_password.h"
#include "secrets/secret_store.h"
#include "sites/site_order.h"
#include "sites/sites_file.h"

namespace wendrel::app {
namespace {

using Values = std::map<std::string, std::string>;

// Null means the key is absent, which callers tell apart from an empty value. The pointer leads
// into the map and lasts only while that entry does.
const std::string* find(const Values& v, const std::string& key) {
  auto it = v.find(key);
  return it == v.end() ? nullptr : &it->second;
}

std::string decoded(const Values& v, const std::string& key) {
  const auto* s = find(v, key);
  return s ? percent_decode(*s) : std::string();
}

std::uint16_t port_or(const Values& v, const std::string& key, std::uint16_t fallback) {
  const auto* s = find(v, key);
  if (!s) return fallback;
  return parse_port(*s).value_or(fallback);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lc = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lc(a[i]) != lc(b[i])) return false;
  }
  return true;
}

// A saved workspace's entries are named "<workspace>/NNNN" (four digits).
bool is_workspace_entry(std::string_view raw_name) {
  // The raw name is tested before percent-decoding, so a slash written as %2F inside a session
  // name doesn't count. `team/0001` matches, `team/001` doesn't.
  auto slash = raw_name.rfind('/');
  if (slash == std::string_view::npos) return false;
  auto tail = raw_name.substr(slash + 1);
  if (tail.size() != 4) return false;
  for (char c : tail)
    if (c < '0' || c > '9') return false;
  return true;
}

// A missing FSProtocol counts as "2", so sftp. For "5" FtpSecure decides when present, else Ftps;
// absent or "0" gives plain ftp and any other value ftps.
std::optional<std::string> protocol_of(const Values& v) {
  const auto* fs = find(v, "FSProtocol");
  std::string p = fs ? *fs : "2";
  if (p == "0" || p == "1" || p == "2") return "sftp";
  if (p == "7") return "s3";
  if (p == "5") {
    const auto* secure = find(v, "FtpSecure");
    if (!secure) secure = find(v, "Ftps");
    if (!secure || *secure == "0") return "ftp";
    return "ftps";
  }
  return std::nullopt;
}

std::uint16_t default_port(const std::string& protocol) {
  if (protocol == "sftp") return 22;
  if (protocol == "s3") return 443;
  return 21;
}

using ConversionCache = std::map<std::string, std::variant<ConvertedKey, std::string>>;

struct SessionImport {
  ImportReport& report;
  ConversionCache& cache;
  std::vector<Site>& sites;

  void run(const IniSection& section) {
    static constexpr std::string_view kPrefix = "Sessions\\";
    if (!section.name.starts_with(kPrefix)) return;
    std::string_view raw = std::string_view(section.name).substr(kPrefix.size());
    const std::string name = percent_decode(raw);
    const auto& v = section.values;
    if (const auto* ws = find(v, "IsWorkspace"); ws && *ws == "1") return;
    if (is_workspace_entry(raw) || ascii_iequals(name, "default settings")) return;

    Site site;
    site.name = name;
    site.host = decoded(v, "HostName");
    if (site.host.empty()) {
      report.skipped.push_back(name + " — no host name");
      return;
    }
    auto protocol = protocol_of(v);
    if (!protocol) {
      report.skipped.push_back(name + " — unsupported protocol (WebDAV)");
      return;
    }
    site.protocol = *protocol;
    site.username = decoded(v, "UserName");
    site.port = port_or(v, "PortNumber", default_port(site.protocol));
    take_key(site, v);

    std::optional<std::string> password;
    if (const auto* stored = find(v, "Password")) {
      // User name and host must be set by now: the current stored form starts with both, and they
      // are checked and cut off. With user ann and host h1, the plain text `annh1pw` yields `pw`.
      password = read_stored_password(std::string(trim_unicode_space(*stored)), site.username, site.host);
      if (!password) report.warnings.push_back(name + " — stored password could not be read");
    }
    // A key counts only for sftp; other protocols log in with a password even when a key file is
    // named. In key mode a readable stored password is not saved.
    site.auth_mode = !site.key_path.empty() && site.protocol == "sftp" ? "key" : "password";
    site.save_password = site.auth_mode == "password" && password.has_value();

    if (const auto* t = find(v, "Tunnel"); t && *t == "1") site.use_jump = true;
    // The jump fields are filled even with the tunnel off; use_jump records whether it was on.
    site.jump_key_path = decoded(v, "TunnelPublicKeyFile");
    if (site.use_jump && find(v, "TunnelPassword"))
      report.warnings.push_back(name + " — jump-host password must be re-entered (not saved)");
    site.path = decoded(v, "RemoteDirectory");
    site.jump_host = decoded(v, "TunnelHostName");
    site.jump_user = decoded(v, "TunnelUserName");
    site.jump_port = port_or(v, "TunnelPortNumber", 22);
    site.jump_auth_mode = site.jump_key_path.empty() ? "password" : "key";

    if (site.save_password) {
      if (auto err = set_saved_password(site.name, *password))
        report.warnings.push_back(name + " — keychain write failed: " + *err);
      else ++report.passwords;
    }
    if (password) wipe(*password);
    sites.push_back(std::move(site));
    ++report.imported;
  }

  // Needs site.name for its warning and must run before auth_mode is chosen: a failed conversion
  // leaves key_path empty, which makes the session a password login.
  void take_key(Site& site, const Values& v) {
    std::string key = decoded(v, "PublicKeyFile");
    if (key.empty()) return;
    std::string lower = unicode_lowercase(key);
    if (!lower.ends_with(".ppk")) {
      site.key_path = key;
      return;
    }
    // Failures are cached too, so a key shared by several sessions is converted once, though each
    // session gets its own warning.
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, convert_ppk_key(key)).first;
    if (const auto* ok = std::get_if<ConvertedKey>(&it->second)) site.key_path = ok->path;
    else
      report.warnings.push_back(site.name + " — could not convert " + key + ": " + std::get<std::string>(it->second));
  }
};

}  // namespace

ImportOutcome parse_winscp_ini(const std::string& text) {
  auto sections = parse_ini(text);
  ImportReport report;
  ConversionCache cache;
  // Key conversions and store writes run before the sites file is locked;
  // the lock covers only the load, the merge and the save.
  std::vector<Site> imported;
  SessionImport import{report, cache, imported};
  for (const auto& section : sections) import.run(section);
  // The stored password forms go with the parsed copy.
  for (auto& section : sections)
    for (auto& [key, value] : section.values) wipe(value);
  if (report.imported == 0 && report.skipped.empty())
    return std::string("No [Sessions\\…] entries found — is this a WinSCP.ini export?");
  std::lock_guard lock(sites_file_lock());
  auto loaded = load_sites_for_change();
  if (auto notice = take_sites_file_notice()) report.warnings.push_back(*notice);
  if (loaded.error) return *loaded.error;
  auto& sites = loaded.sites;
  for (auto& site : imported) upsert_site(sites, std::move(site));
  sort_sites(sites);
  if (auto err = save_sites(sites)) return *err;
  return report;
}

}  // namespace wendrel::app
