#pragma once
// The outcome of a sites import and the merge of imported sites into the list.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "dispatch/reply.h"
#include "sites/site.h"

namespace wendrel::app {

struct ImportReport {
  std::uint64_t imported = 0;
  std::uint64_t passwords = 0;
  std::vector<std::string> skipped;
  std::vector<std::string> warnings;
};

// {"imported":…,"passwords":…,"skipped":[…],"warnings":[…]} in that order.
std::string import_report_json(const ImportReport& r);

// An import's report, or the one text it failed with.
using ImportOutcome = std::variant<ImportReport, std::string>;

// Answers the command: the report as its JSON object, or the failure text.
Reply respond_import_report(const ImportOutcome& outcome);

// Replaces the site of exactly the same name (keeping its colour) or appends.
void upsert_site(std::vector<Site>& sites, Site site);

// An unsigned 16-bit decimal number: an optional "+", then only digits.
std::optional<std::uint16_t> parse_port(const std::string& s);

}  // namespace wendrel::app
