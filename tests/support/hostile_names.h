#pragma once
// Names a user may well have, and names built to break quoting, URL
// encoding, option parsing or a listing parser.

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

}  // namespace wendrel::test
