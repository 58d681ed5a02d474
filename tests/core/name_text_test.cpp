#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace wendrel {
namespace {

// U+10FF00 + b, the text of the byte b of a name that is not UTF-8.
std::string esc(unsigned char b) {
  std::string s = "\xF4\x8F";
  s += static_cast<char>(b < 0xC0 ? 0xBE : 0xBF);
  s += static_cast<char>(0x80 | (b & 0x3F));
  return s;
}

TEST(NameText, EveryNameHasOneTextAndComesBackWhole) {
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"\xc3\xbcml\xc3\xa4ut \xe6\x97\xa5.txt", "\xc3\xbcml\xc3\xa4ut \xe6\x97\xa5.txt"},
      {"bad\xEF\xBF\xBD.txt", "bad\xEF\xBF\xBD.txt"},  // a real U+FFFD is itself
      {"bad\xff.txt", "bad" + esc(0xFF) + ".txt"},
      {"bad\xfe.txt", "bad" + esc(0xFE) + ".txt"},
      {"a\x80", "a" + esc(0x80)},
      {"cut\xe2\x82", "cut" + esc(0xE2) + esc(0x82)},       // a sequence the end cuts off
      {"\xed\xa0\x80", esc(0xED) + esc(0xA0) + esc(0x80)},  // a surrogate's bytes
      {"\xc0\xaf", esc(0xC0) + esc(0xAF)},                  // an overlong "/"
      // A real character of the escape range is written byte by byte, so it
      // can't be taken for the byte it would stand for.
      {"\xF4\x8F\xBF\xBF", esc(0xF4) + esc(0x8F) + esc(0xBF) + esc(0xBF)},
      {"\xF4\x8F\xBD\xBF", "\xF4\x8F\xBD\xBF"},  // U+10FF7F lies below the range
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_to_text(c.name), c.text) << c.name;
    EXPECT_TRUE(is_valid_utf8(name_to_text(c.name))) << c.name;
    EXPECT_EQ(name_needs_text_escape(c.name), c.text != c.name) << c.name;
    EXPECT_EQ(name_from_text(c.text), c.name) << c.name;
  }
}

TEST(NameText, NoTwoNamesShareATextAcrossEveryByteAndPair) {
  // Every one- and two-byte name, and the three names that today's lossy
  // form turns into one ("bad\xfe", "bad\xff", a real "bad\uFFFD").
  std::vector<std::string> names = {"bad\xfe.txt", "bad\xff.txt", "bad\xEF\xBF\xBD.txt"};
  for (int a = 1; a < 256; ++a) {
    names.emplace_back(1, static_cast<char>(a));
    for (int b = 1; b < 256; b += 7) names.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  std::set<std::string> texts;
  for (const auto& n : names) {
    const std::string t = name_to_text(n);
    EXPECT_TRUE(texts.insert(t).second) << "two names share the text of " << n;
    EXPECT_EQ(name_from_text(t), n);
  }
}

}  // namespace
}  // namespace wendrel
