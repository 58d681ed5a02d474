#pragma once
// The renames argument of the password commands, for the sites suites.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace wendrel::app {

// A JSON array of [old, new] arrays.
inline nlohmann::json renames(const std::vector<std::pair<std::string, std::string>>& pairs) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [from, to] : pairs) out.push_back(nlohmann::json::array({from, to}));
  return out;
}

}  // namespace wendrel::app
