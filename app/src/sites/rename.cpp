#include "sites/rename.h"

#include <algorithm>
#include <map>
#include <set>

#include "secrets/secret_store.h"
#include "sites/site_order.h"

namespace wendrel::app {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the text holds nothing but Unicode white space.
bool is_blank(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

bool valid_new_name(const std::string& n) {
  return !is_blank(n) && n.front() != '/' && n.back() != '/' && n.find("//") == std::string::npos;
}

bool has_site(const std::vector<Site>& sites, const std::string& name) {
  return std::any_of(sites.begin(), sites.end(), [&](const Site& s) { return s.name == name; });
}

std::string quoted(const std::string& name) { return "“" + name + "”"; }

// The accounts a change has written, each with what it held before, so that
// a change whose save fails can leave the keyring as it found it.
class KeyringWrites {
 public:
  KeyringWrites() = default;
  KeyringWrites(const KeyringWrites&) = delete;
  KeyringWrites& operator=(const KeyringWrites&) = delete;
  ~KeyringWrites() {
    for (auto& [account, pw] : before_)
      if (pw) wipe(*pw);
  }

  // Stores `password` under `account`, whose earlier password is `before`
  // when the caller has read it already; answers whether it was stored.
  bool write(const std::string& account, const std::string& password,
             std::optional<std::optional<std::string>> before = std::nullopt) {
    if (!before_.count(account)) before_[account] = before ? std::move(*before) : get_saved_password(account);
    return !set_saved_password(account, password).has_value();
  }

  // Puts every written account back: its earlier password, or none.
  void undo() {
    for (auto& [account, pw] : before_) {
      if (pw) (void)set_saved_password(account, *pw);
      else (void)delete_saved_password(account);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> before_;
};

}  // namespace

std::optional<std::string> rename_sites(std::vector<Site>& sites, std::vector<RenamePair> pairs,
                                        const SaveSites& save) {
  std::erase_if(pairs, [](const RenamePair& p) { return p.from == p.to; });
  std::set<std::string> moving;
  for (const auto& p : pairs) moving.insert(p.from);
  std::set<std::string> seen_new;
  for (const auto& p : pairs) {
    if (!valid_new_name(p.to)) return quoted(p.to) + " isn't a valid site name";
    if (!has_site(sites, p.from)) return "There is no site " + quoted(p.from);
    if (!seen_new.insert(p.to).second) return "A site named " + quoted(p.to) + " already exists";
    if (has_site(sites, p.to) && !moving.count(p.to)) return "A site named " + quoted(p.to) + " already exists";
  }

  // Rename; remember which pair moved each site whose password goes with it.
  std::vector<std::pair<Site*, const RenamePair*>> carried;
  for (auto& s : sites) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const RenamePair& p) { return p.from == s.name; });
    if (it == pairs.end()) continue;
    s.name = it->to;
    if (s.save_password) carried.emplace_back(&s, &*it);
  }

  // Read every old password before writing any new account, so a name that is
  // both old and new is read before it is overwritten.
  std::map<std::string, std::optional<std::string>> old_passwords;
  for (const auto& [site, pair] : carried)
    if (!old_passwords.count(pair->from)) old_passwords[pair->from] = get_saved_password(pair->from);
  KeyringWrites writes;
  std::set<std::string> moved_from, written;
  for (auto& [site, pair] : carried) {
    auto& pw = old_passwords[pair->from];
    std::optional<std::optional<std::string>> before;
    if (auto it = old_passwords.find(pair->to); it != old_passwords.end()) before = it->second;
    const bool stored = pw && writes.write(pair->to, *pw, before);
    site->save_password = stored;
    if (stored) {
      moved_from.insert(pair->from);
      written.insert(pair->to);
    }
  }
  for (auto& [name, pw] : old_passwords)
    if (pw) wipe(*pw);

  sort_sites(sites);
  if (auto err = save(sites)) {
    // The file still names the old sites: their passwords go back with them.
    writes.undo();
    return err;
  }
  // An old account that now holds a moved password stays; any other one
  // whose password moved is removed, now that the file names the new sites.
  for (const auto& from : moved_from)
    if (!written.count(from)) (void)delete_saved_password(from);
  return std::nullopt;
}

std::optional<std::string> duplicate_site(std::vector<Site>& sites, const std::string& from, const std::string& to,
                                          const SaveSites& save) {
  auto it = std::find_if(sites.begin(), sites.end(), [&](const Site& s) { return s.name == from; });
  if (it == sites.end()) return "There is no site " + quoted(from);
  Site copy = *it;
  copy.name = to;
  if (has_site(sites, to)) return "A site named " + quoted(to) + " already exists";
  KeyringWrites writes;
  if (copy.save_password) {
    auto pw = get_saved_password(from);
    copy.save_password = pw && writes.write(to, *pw);
    if (pw) wipe(*pw);
  }
  sites.push_back(std::move(copy));
  sort_sites(sites);
  if (auto err = save(sites)) {
    writes.undo();
    return err;
  }
  return std::nullopt;
}

}  // namespace wendrel::app
