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

// A file name or path as a text the page can carry, and back. Names are
// bytes; texts are Unicode. Every byte b of an invalid sequence (always
// 0x80..0xFF) is written as the character U+10FF00 + b, in the private-use
// range U+10FF80..U+10FFFF, and a real character of that range in the name is
// written byte by byte the same way. A valid name without such a character is
// its own text. name_from_text undoes it exactly, so every name has one text,
// no two names share one, and a name that is not UTF-8 never stands for a
// real one (such as one holding U+FFFD).
std::string name_to_text(std::string_view name);
std::string name_from_text(std::string_view text);
// Whether name_to_text would change the name (cheap: one pass, no copy).
bool name_needs_text_escape(std::string_view name);

}  // namespace wendrel
