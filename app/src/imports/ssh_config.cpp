/*
 * Parses configuration text into an ordered list of blocks, then works out the settings for a name
 * by walking that list. parse_ssh_config goes line by line and calls itself for included files,
 * with the same SshConfigState passed down, so blocks stand in the order their lines were met.
 * resolve_ssh_host depends on that order, because the first value found for an option wins. One
 * wildcard matcher serves both host patterns and the file names in Include lines.
 */
#include "imports/ssh_config.h"

#include <algorithm>
#include "base/ascii.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "imports/import_report.h"
#include "imports/ini_reader.h"
#include "sites/site_order.h"

namespace wendrel::app {
namespace fs = std::filesystem;
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string> split_words(std::string_view v) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && is_space(v[i])) ++i;
    std::size_t start = i;
    while (i < v.size() && !is_space(v[i])) ++i;
    if (i > start) words.emplace_back(v.substr(start, i - start));
  }
  return words;
}

// One element per character lets "?" match a whole character rather than a byte. "é" is c3 a9: the
// lead byte gives 3, and 3 << 6 | 0x29 is 0xE9.
std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  std::string valid = to_valid_utf8(utf8);
  for (std::size_t i = 0; i < valid.size();) {
    auto c = static_cast<unsigned char>(valid[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + static_cast<std::size_t>(k) < valid.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Only regular files are read: an Include naming a device or a pipe
// ("/dev/zero", a FIFO) would otherwise never end or fill the memory.
std::optional<std::string> read_text(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto text = read_whole_file(p);
  if (!text.ok() || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::string home_path(const std::string& v, const fs::path& home) {
  if (v == "~") return home.string();
  if (v.starts_with("~/")) return (home / v.substr(2)).string();
  return v;
}

}  // namespace

void parse_ssh_config(SshConfigState& state, const std::string& text, int depth) {
  std::string_view rest = text;
  for (;;) {
    auto nl = rest.find('\n');
    std::string_view line = trim_unicode_space(rest.substr(0, nl));
    if (!line.empty() && line.front() != '#') {
      std::size_t k = 0;
      while (k < line.size() && !is_space(line[k]) && line[k] != '=') ++k;
      if (k < line.size()) {
        std::string keyword = ascii_lower(std::string(line.substr(0, k)));
        // "Port 22", "Port=22" and "Port = 22" all yield the value "22".
        std::size_t vstart = k;
        while (vstart < line.size() && (is_space(line[vstart]) || line[vstart] == '=')) ++vstart;
        std::string value(trim_unicode_space(line.substr(vstart)));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Inside a Match block an Include fits no branch and is dropped along with the block's
        // options.
        if (keyword == "include" && !state.in_match) {
          // Ends files that include themselves: one reached at depth 8 is still parsed, but its
          // own Includes only add a warning.
          if (depth < 8) {
            for (const auto& word : split_words(value))
              for (const auto& path : expand_include(word, state.ssh_dir, state.home))
                if (auto included = read_text(path)) parse_ssh_config(state, *included, depth + 1);
          } else {
            state.warnings.push_back("Include " + value + " — nested too deeply, skipped");
          }
        } else if (keyword == "match") {
          state.in_match = true;
          state.warnings.push_back("“Match " + value + "” block skipped — only Host blocks are imported");
        } else if (keyword == "host") {
          state.in_match = false;
          state.blocks.push_back(SshHostBlock{split_words(value), {}});
        } else if (!state.in_match) {
          // SshConfigState starts with the global block, so back() is valid before the first Host
          // line.
          state.blocks.back().options.emplace_back(keyword, value);
        }
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

// Only the last path component may hold wildcards. A plain path is returned without a check that
// it exists; read_text later skips it if it can't be read.
std::vector<fs::path> expand_include(const std::string& word, const fs::path& ssh_dir, const fs::path& home) {
  fs::path p = home_path(word, home);
  if (!p.is_absolute()) p = ssh_dir / p;
  std::string last = p.filename().string();
  if (last.find_first_of("*?") == std::string::npos) return {p};
  fs::path dir = p.has_parent_path() ? p.parent_path() : ssh_dir;
  auto found = glob_dir_entries(dir, last);
  // Directory order is unspecified, and the order decides which file's options win.
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<fs::path> glob_dir_entries(const fs::path& dir, const std::string& pattern) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (host_pattern_matches(pattern, it->path().filename().string())) out.push_back(it->path());
  }
  return out;
}

bool wildcard_match(const std::u32string& pattern, const std::u32string& name) {
  // Iterative matching with one back-track point for the latest "*".
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::u32string::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    // A "*" in the pattern is kept out of the literal comparison, so it stays a wildcard even when
    // the name has a "*" there.
    if (p < pattern.size() && (pattern[p] == U'?' || (pattern[p] != U'*' && pattern[p] == name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_n = n;
    } else if (star != std::u32string::npos) {
      // Lets the latest star take one more character and retries. With "*ab" and "aab", "b" fails
      // against the second "a", so the star takes the first "a" and "ab" matches the rest.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

bool host_pattern_matches(const std::string& pattern, const std::string& name) {
  return wildcard_match(to_u32(unicode_lowercase(pattern)), to_u32(unicode_lowercase(name)));
}

std::string expand_ssh_tokens(const std::string& value, const std::string& n, const std::string& h,
                              const std::string& r, const std::string& u, const std::string& d) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    char t = value[i + 1];
    const std::string* sub = t == 'd' ? &d : t == 'h' ? &h : t == 'n' ? &n : t == 'r' ? &r : t == 'u' ? &u : nullptr;
    if (sub) out += *sub;
    else if (t == '%') out.push_back('%');
    else out.append(value, i, 2);
    ++i;
  }
  return out;
}

ResolvedSshHost resolve_ssh_host(const std::vector<SshHostBlock>& blocks, const std::string& name,
                                 const std::string& default_user, const fs::path& home) {
  ResolvedSshHost r;
  for (const auto& b : blocks) {
    // The global block has no patterns and applies to every name. Otherwise a positive match is
    // needed and a negated match overrules it: "*.lan !db.lan" covers web.lan but not db.lan.
    bool applies = !b.patterns;
    if (b.patterns) {
      for (const auto& pat : *b.patterns) {
        if (pat.starts_with("!")) {
          if (host_pattern_matches(pat.substr(1), name)) {
            applies = false;
            break;
          }
        } else if (host_pattern_matches(pat, name)) {
          applies = true;
        }
      }
    }
    if (!applies) continue;
    // emplace keeps a key that is already there, so a later "Host *" block only fills gaps.
    for (const auto& [k, v] : b.options) r.options.emplace(k, v);
  }
  const std::string d = home.string();
  auto get = [&](const char* k) -> const std::string* {
    auto it = r.options.find(k);
    return it == r.options.end() ? nullptr : &it->second;
  };
  // Resolved before the identity file, since %h there means this result, while %h in HostName
  // itself means the name asked for.
  r.host_name = get("hostname") ? expand_ssh_tokens(*get("hostname"), name, name, "", default_user, d) : name;
  r.user = get("user") ? *get("user") : default_user;
  if (const auto* id = get("identityfile"); id && ascii_lower(*id) != "none")
    r.identity_file = home_path(expand_ssh_tokens(*id, name, r.host_name, r.user, default_user, d), home);
  // A port that parse_port rejects falls back to 22, as a missing one does.
  r.port = get("port") ? parse_port(*get("port")).value_or(22) : 22;
  return r;
}

}  // namespace wendrel::app
