#pragma once
// The order of the site list: names lower-cased (Unicode full mappings with
// the final-sigma rule), then compared byte by byte; a prefix sorts first.

#include <string>
#include <string_view>
#include <vector>

#include "sites/site.h"

namespace wendrel::app {

std::string unicode_lowercase(std::string_view utf8);
// Whether a comes before b.
bool compare_site_names(std::string_view a, std::string_view b);
// Stable sort by that order (sites equal after lower-casing keep their order).
void sort_sites(std::vector<Site>& sites);

}  // namespace wendrel::app
