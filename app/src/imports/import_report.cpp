/*
 * Merges imported sites into a list, reads port numbers and turns the result of an import into the
 * command's reply.
 */
#include "imports/import_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace wendrel::app {

std::string import_report_json(const ImportReport& r) {
  nlohmann::ordered_json j;
  j["imported"] = r.imported;
  j["passwords"] = r.passwords;
  j["skipped"] = r.skipped;
  j["warnings"] = r.warnings;
  return j.dump();
}

Reply respond_import_report(const ImportOutcome& outcome) {
  if (const auto* err = std::get_if<std::string>(&outcome)) return Reply::fail(*err);
  const auto& r = std::get<ImportReport>(outcome);
  // The reparsed object sorts its keys, which leaves the order intact because the four names are
  // already alphabetical.
  return Reply::success(nlohmann::json::parse(import_report_json(r)));
}

void upsert_site(std::vector<Site>& sites, Site site) {
  auto it = std::find_if(sites.begin(), sites.end(), [&](const Site& s) { return s.name == site.name; });
  if (it == sites.end()) {
    sites.push_back(std::move(site));
    return;
  }
  // Taken over before the assignment below overwrites the old entry; its other fields are lost.
  site.color = it->color;
  *it = std::move(site);
}

std::optional<std::uint16_t> parse_port(const std::string& s) {
  std::string_view v = s;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  // At most six digits keep value at 999999 or less, so it can't overflow.
  if (v.empty() || v.size() > 6) return std::nullopt;
  unsigned value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace wendrel::app
