#pragma once
// UTF-8 checks for texts that come from disks and servers.

#include <cstddef>
#include <string>
#include <string_view>

namespace wendrel {

bool is_valid_utf8(std::string_view s);
// The text with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart). Such a name is for showing: it no longer names the item.
std::string to_valid_utf8(std::string_view s);
// How many bytes at the end of s begin a UTF-8 sequence that is not complete
// yet (0 when s ends on a whole character or on bytes that can never become
// one): what a reader of a stream holds back for its next piece.
std::size_t unfinished_utf8_tail(std::string_view s);

}  // namespace wendrel
