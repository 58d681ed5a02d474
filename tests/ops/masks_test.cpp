/*
 * Checks how mask texts are split into masks and how names are matched against them. Tables give
 * fixed inputs with their expected results, and one test combines both steps through is_excluded.
 * For wider coverage the matcher is compared with a plain recursive matcher on random strings, and
 * a last test gives it patterns on which naive backtracking would hang.
 */
#include "ops/masks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace wendrel {
namespace {

struct ParseCase {
  const char* text;
  std::vector<ExcludeMask> want;
};

TEST(ExclusionMasks, MaskTextsParseIntoTrimmedPiecesWithFolderMarkers) {
  // Each piece is trimmed before one trailing slash is cut, and not again after: "logs /"
  // therefore keeps its inner blank and "a//" keeps one slash. Blank pieces vanish, but a lone
  // slash stays as an empty folder mask, and duplicates are kept.
  const ParseCase cases[] = {
      {"*.tmp; node_modules/ ;;  .git/ ", {{"*.tmp", false}, {"node_modules", true}, {".git", true}}},
      {"", {}},
      {"  ; ;\t;\n", {}},
      {"logs /", {{"logs ", true}}},
      {"/", {{"", true}}},
      {"a//", {{"a/", true}}},
      {"a;a", {{"a", false}, {"a", false}}},
      // Unicode white space around a piece goes (U+00A0, U+3000, U+2028), inside it stays.
      {"\u00a0x y\u3000;\u2028z\u0085", {{"x y", false}, {"z", false}}},
      // A trailing blank after the slash is trimmed first, then the slash is the marker.
      {" build/ ", {{"build", true}}},
      // Not white space: U+200B (zero width space) stays.
      {"\u200bq", {{"\u200bq", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_masks(c.text), c.want) << "text: [" << c.text << "]";
}

struct MatchCase {
  const char* pattern;
  const char* name;
  bool want;
};

TEST(ExclusionMasks, MatcherFollowsStarAndAsciiCaseRules) {
  // Only * is special; ? and brackets stand for themselves. In "*aab" against "aaab" the star
  // first takes nothing and fails at the third letter, so it must be tried again taking one a.
  // Literals never share a letter: "a*a" needs two, and "aab" holds just one ab.
  const MatchCase cases[] = {
      {"Thumbs.db", "THUMBS.DB", true},
      {"Thumbs.db", "thumbs.db", true},
      {"\u00c9*", "\u00e9.txt", false},
      {"\u00c9*", "\u00c9t\u00e9", true},
      {"*.log", "a.log", true},
      {"*.log", ".log", true},
      {"*.log", "a.log.1", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcd", false},
      {"a*b*c", "acb", false},
      {"abc**", "abc", true},
      {"*", "anything", true},
      {"", "a", false},
      {"a/", "a", false},
      {"logs ", "logs ", true},
      {"logs ", "logs", false},
      {"?", "a", false},
      {"?", "?", true},
      {"[ab]", "a", false},
      {"*ab*ab*", "abab", true},
      {"*ab*ab*", "aab", false},
      {"*aab", "aaab", true},
      {"a*a", "a", false},
      {"*x*", "X", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.name), c.want) << c.pattern << " vs " << c.name;
}

TEST(ExclusionMasks, FolderOnlyMasksSpareFilesAndEveryMaskExcludesFolders) {
  const MaskList masks = parse_masks("build/;*.o");
  EXPECT_TRUE(is_excluded(masks, "build", true));
  EXPECT_FALSE(is_excluded(masks, "build", false));
  EXPECT_TRUE(is_excluded(masks, "main.o", false));
  EXPECT_TRUE(is_excluded(masks, "x.O", true));
  EXPECT_FALSE(is_excluded(masks, "src", true));
  EXPECT_FALSE(is_excluded({}, "anything", true));
}

// The matcher as its rules read: try every split at each "*", by recursion.
bool reference_match(std::string_view p, std::string_view n) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (p.empty()) return n.empty();
  if (p[0] == '*') {
    // i runs up to and including n.size(), so the star may take nothing or the whole rest.
    for (std::size_t i = 0; i <= n.size(); ++i)
      if (reference_match(p.substr(1), n.substr(i))) return true;
    return false;
  }
  if (n.empty() || fold(p[0]) != fold(n[0])) return false;
  return reference_match(p.substr(1), n.substr(1));
}

TEST(ExclusionMasks, MatcherAgreesWithTheRecursiveDefinitionOnRandomInputs) {
  std::mt19937 rng(20261215);
  // The star stands twice among eight bytes, so about a quarter of the pattern bytes are stars.
  // Bytes are drawn singly, which also splits the two-byte character and tests matching byte by
  // byte.
  const std::string pattern_bytes = "aAb*.\xc3\x89*";
  const std::string name_bytes = "aAbB.\xc3\x89*";
  auto random_text = [&](const std::string& alphabet, std::size_t max_len) {
    std::string s(std::uniform_int_distribution<std::size_t>(0, max_len)(rng), ' ');
    for (char& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return s;
  };
  int mismatches = 0;
  // Ten mismatches end the loop, so a broken matcher does not flood the output.
  for (int i = 0; i < 30000 && mismatches < 10; ++i) {
    const std::string p = random_text(pattern_bytes, 8);
    const std::string n = random_text(name_bytes, 10);
    const bool want = reference_match(p, n);
    if (glob_match(p, n) != want) {
      ++mismatches;
      ADD_FAILURE() << "pattern [" << p << "] name [" << n << "] want " << want;
    }
  }
}

TEST(ExclusionMasks, ManyStarsAgainstALongNameFinishAtOnce) {
  // Backtracking over every split would never finish on this input.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "a*";
  pattern += "b";
  const std::string name(5000, 'a');
  // The final b occurs nowhere in the name, so every placement of the 40 stars fails.
  EXPECT_FALSE(glob_match(pattern, name));
  EXPECT_TRUE(glob_match(pattern, name + "b"));
  // A long literal piece between stars (past the matcher's small buffer).
  const std::string piece(200, 'x');
  EXPECT_TRUE(glob_match("*" + piece + "*", std::string(300, 'x') + "y"));
  EXPECT_FALSE(glob_match("*" + piece + "y*", std::string(300, 'x')));
}

}  // namespace
}  // namespace wendrel
