#pragma once
// UTF-8 checks for texts that come from disks and servers.

#include <string>
#include <string_view>

namespace wendrel {

bool is_valid_utf8(std::string_view s);
// The text with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart). Such a name is for showing: it no longer names the item.
std::string to_valid_utf8(std::string_view s);

}  // namespace wendrel
