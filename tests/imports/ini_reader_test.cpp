// The INI reader, the percent decoding of names and the stored-password form.

#include <gtest/gtest.h>

#include "imports/ini_reader.h"
#include "imports/stored_password.h"

namespace wendrel::app {
namespace {

TEST(IniReader, PercentFormsDecodeAsWritten) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"My%20Server", "My Server"}, {"Work/Web%2Fbox", "Work/Web/box"},
      {"name%4", "name%4"},         {"caf%C3%A9", "caf\xc3\xa9"},
      {"a+b%zz", "a+b%zz"},         {"%ff", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(IniReader, CrlfLinesKeyTrimmedValueKeepsBlankAfterEquals) {
  auto s = parse_ini(
      "ignored=1\r\n  [Sessions\\a]\r\n  HostName = h.example \r\nno equals\r\nHostName2=x=y\r\n[b]\n[Sessions\\a]\n");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "Sessions\\a");
  EXPECT_EQ(s[0].values.at("HostName"), " h.example");
  EXPECT_EQ(s[0].values.at("HostName2"), "x=y");
  EXPECT_EQ(s[0].values.size(), 2u);
  EXPECT_EQ(s[2].name, "Sessions\\a");
}

// Pairs worked by hand from the published form (not from our reader): two hex
// digits per byte, each byte e read back as plain = ~(e ^ 0xA3) & 0xFF.
// Current form "A35C5F5C29342C", user "u", host "h":
//   A3 -> ~(A3^A3)=FF flag; 5C -> ~(5C^A3)=~FF=00 reserved; 5F -> ~(5F^A3)=~FC=03 length;
//   5C -> 00 filler count; 29 -> ~(29^A3)=~8A=75 'u'; 34 -> ~97=68 'h'; 2C -> ~8F=70 'p'.
//   "uhp" minus the key "u"+"h" is "p".
// Legacy form "5D5C2C": 5D -> ~FE=01 length; 5C -> 00 filler; 2C -> 'p'.
TEST(StoredPassword, HandWorkedPairsFromTheFormat) {
  EXPECT_EQ(read_stored_password("A35C5F5C29342C", "u", "h"), "p");
  EXPECT_EQ(read_stored_password("a35c5f5c29342c", "u", "h"), "p");
  EXPECT_EQ(read_stored_password("5D5C2C", "anyone", "anywhere"), "p");
}

TEST(StoredPassword, UnreadableFormsGiveNothing) {
  EXPECT_EQ(read_stored_password("", "u", "h"), std::nullopt);
  EXPECT_EQ(read_stored_password("A35C5F5C2934", "u", "h"), std::nullopt);    // cut short
  EXPECT_EQ(read_stored_password("A35C5F5C29342C", "x", "h"), std::nullopt);  // key doesn't match
  EXPECT_EQ(read_stored_password("zz", "u", "h"), std::nullopt);
  EXPECT_EQ(read_stored_password("5D5CA3", "u", "h"), std::nullopt);  // plain 0xFF is not UTF-8
}

}  // namespace
}  // namespace wendrel::app
