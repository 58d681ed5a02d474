#pragma once
// Renaming and duplicating sites together with their saved passwords.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sites/site.h"

namespace wendrel::app {

struct RenamePair {
  std::string from;
  std::string to;
};

// Writes the changed list; answers an error text.
using SaveSites = std::function<std::optional<std::string>(const std::vector<Site>&)>;

// Checks the batch, renames the sites, carries their passwords, sorts the
// list and saves it with `save`; answers the first failing check's text (then
// nothing has changed) or the save's. Exchanges and chains ("a"→"b" with
// "b"→"a" or "b"→"c") keep every password with its site: every old password
// is read before any new one is written. The old accounts are removed only
// after the save; a failed save puts every account back as it was.
std::optional<std::string> rename_sites(std::vector<Site>& sites, std::vector<RenamePair> pairs, const SaveSites& save);

// Appends a copy of `from` named `to` (with a copy of its password), sorts
// and saves; a failed save takes the copied password back.
std::optional<std::string> duplicate_site(std::vector<Site>& sites, const std::string& from, const std::string& to,
                                          const SaveSites& save);

}  // namespace wendrel::app
