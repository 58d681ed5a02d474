#pragma once
// Names a user may well have, and names built to break quoting, URL
// encoding, option parsing or a listing parser.

#include <cstddef>
#include <string>
#include <vector>

namespace wendrel::test {

inline const std::vector<std::string>& hostile_names() {
  static const std::vector<std::string> names = {
      "with space.txt",
      "\xc3\xbcml\xc3\xa4ut \xe6\x97\xa5\xe6\x9c\xac.txt",
      "percent%20plus+hash#query?.txt",
      "-dash-first",
      "semi;colon $(echo x) `y` & |z.txt",
      "quote's \"double\".txt",
      "back\\slash",
      "star*bracket[1].txt",
      "trailing blank ",
      "..dotdot",
  };
  return names;
}

// A name of exactly `bytes` bytes: `unit` repeated, then ASCII letters to
// fill up what a whole unit no longer fits.
inline std::string name_of_length(std::size_t bytes, const std::string& unit) {
  std::string name;
  while (name.size() + unit.size() <= bytes) name += unit;
  for (char c = 'a'; name.size() < bytes; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) name += c;
  return name;
}

// Names up to the usual limit of 255 bytes: ASCII, and UTF-8 of two, three
// and four bytes a character (after one ASCII letter, so that a cut at an
// even count of bytes falls inside a character), whose temporary and
// partial names would pass the limit unless shortened.
struct LongName {
  const char* label;
  std::string name;
};
inline const std::vector<LongName>& long_names() {
  static const std::vector<LongName> names = {
      {"ascii 200", name_of_length(196, "n") + ".txt"},
      {"ascii 240", name_of_length(236, "n") + ".txt"},
      {"ascii 250", name_of_length(246, "n") + ".txt"},
      {"ascii 255", name_of_length(251, "n") + ".txt"},
      {"utf-8 2-byte 255", "x" + name_of_length(254, "\xc3\xa9")},
      {"utf-8 3-byte 255", "x" + name_of_length(254, "\xe6\x97\xa5")},
      {"utf-8 4-byte 255", "x" + name_of_length(254, "\xf0\x9f\x98\x80")},
  };
  return names;
}

}  // namespace wendrel::test
