// Whole-file reads and atomic replacement, and base64: the helpers every
// stored file and every key field goes through.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/file_io.h"
#include "support/temp_dir.h"

namespace wendrel {
namespace {
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every name in the folder, so a temporary file left behind shows.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WholeFiles, ReadGivesEveryByteOrTheReason) {
  test::TempDir dir;
  const std::string bytes = std::string("a\0b\r\n", 5) + std::string(200000, 'x');
  test::write_file(dir.path() / "f", bytes);
  auto read = read_whole_file(dir.path() / "f");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, bytes);
  test::write_file(dir.path() / "empty", "");
  ASSERT_TRUE(read_whole_file(dir.path() / "empty").ok());
  EXPECT_EQ(*read_whole_file(dir.path() / "empty"), "");

  struct Case {
    const char* what;
    fs::path path;
    int error;
  } cases[] = {
      {"missing", dir.path() / "nope", ENOENT},
      {"a folder", dir.path(), EISDIR},
      {"below a file", dir.path() / "f" / "x", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_whole_file(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().os_code(), c.error);
  }
}

TEST(WholeFiles, AtomicWriteReplacesWholeAndKeepsOrSetsTheMode) {
  test::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomically(file, "first").ok());
  EXPECT_EQ(test::read_file(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);  // a new file is private
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomically(file, "second, longer").ok());
  EXPECT_EQ(test::read_file(file), "second, longer");
  EXPECT_EQ(mode_of(file), 0640u);  // the replaced file's mode stays
  ASSERT_TRUE(write_file_atomically(file, "x", 0644).ok());
  EXPECT_EQ(test::read_file(file), "x");
  EXPECT_EQ(mode_of(file), 0644u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(WholeFiles, AFailedAtomicWriteLeavesTheOldFileAndNoTemporary) {
  test::TempDir dir;
  // The target is a folder with something in it: the rename fails.
  fs::create_directories(dir.path() / "taken" / "inside");
  auto over_folder = write_file_atomically(dir.path() / "taken", "new");
  ASSERT_FALSE(over_folder.ok());
  EXPECT_TRUE(over_folder.error().os_code().has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inside"));
  // The folder is missing: nothing can be written there.
  auto no_folder = write_file_atomically(dir.path() / "missing" / "f", "new");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().os_code(), ENOENT);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(Base64, EncodesAndDecodesTheStandardAlphabet) {
  struct Case {
    std::string bytes;
    const char* padded;
    const char* unpadded;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xff", "/w==", "/w"},
      {"\xfb\xef", "++8=", "++8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padded);
    EXPECT_EQ(base64_encode(c.bytes), c.padded);
    EXPECT_EQ(base64_encode(c.bytes, false), c.unpadded);
    EXPECT_EQ(base64_decode(c.padded), c.bytes);
    EXPECT_EQ(base64_decode(c.unpadded), c.bytes);
    EXPECT_EQ(base64_decode(c.padded, true), c.bytes);
  }
}

TEST(Base64, RefusesWhatIsNotBase64) {
  struct Case {
    const char* text;
    bool lenient_ok;  // accepted when padding is optional
  } cases[] = {
      {"Zg", true},                           // unpadded
      {"Zm8", true},                          // unpadded
      {"Zh==", true},                         // bits left over in the last character
      {"Z", false},                           // a lone character
      {"Zg=", true},                          // short padding
      {"Zm9v====", true}, {"Zm9v\n", false},  // no line breaks
      {"Zm-v", false},                        // another alphabet
      {"Zm9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_decode(c.text).has_value(), c.lenient_ok);
    EXPECT_FALSE(base64_decode(c.text, true).has_value());
  }
}

}  // namespace
}  // namespace wendrel
