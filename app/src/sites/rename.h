#pragma once
// Renaming and duplicating sites together with their saved passwords.

#include <optional>
#include <string>
#include <vector>

#include "sites/site.h"

namespace wendrel::app {

struct RenamePair {
  std::string from;
  std::string to;
};

// Checks the batch, renames the sites, carries their passwords and sorts the
// list; answers the first failing check's text (then nothing has changed).
// Exchanges and chains ("a"→"b" with "b"→"a" or "b"→"c") keep every password
// with its site: every old password is read before any new one is written.
std::optional<std::string> rename_sites(std::vector<Site>& sites, std::vector<RenamePair> pairs);

// Appends a copy of `from` named `to` (with a copy of its password) and sorts.
std::optional<std::string> duplicate_site(std::vector<Site>& sites, const std::string& from, const std::string& to);

}  // namespace wendrel::app
