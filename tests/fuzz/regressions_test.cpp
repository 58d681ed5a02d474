// Every saved input of every fuzz entry, fed to the entry in the normal
// build: the seeds (the shapes the parsers must read) and the inputs that
// once crashed a parser (tests/fuzz/<name>/regressions/).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_entry.h"

namespace wendrel::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const std::string& name) {
  std::vector<fs::path> files;
  for (const char* kind : {"seeds", "regressions"}) {
    fs::path dir = fs::path(WENDREL_SOURCE_DIR) / "tests" / "fuzz" / name / kind;
    if (!fs::is_directory(dir)) continue;
    for (const auto& f : fs::directory_iterator(dir))
      if (f.is_regular_file() && f.path().filename().string()[0] != '.') files.push_back(f.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzInputs, EveryEntryHasSeedsAndItsFolder) {
  ASSERT_GE(entries().size(), 1u);
  for (const Entry& e : entries()) {
    EXPECT_TRUE(fs::is_directory(fs::path(WENDREL_SOURCE_DIR) / "tests" / "fuzz" / e.name / "seeds")) << e.name;
    EXPECT_FALSE(inputs_of(e.name).empty()) << e.name;
  }
}

TEST(FuzzInputs, EverySavedInputRunsThroughItsParserCleanly) {
  for (const Entry& e : entries()) {
    for (const fs::path& file : inputs_of(e.name)) {
      SCOPED_TRACE(file.string());
      std::ifstream in(file, std::ios::binary);
      ASSERT_TRUE(in) << file;
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A crash or a failed property aborts the program (and the sanitizers
      // of the sanitizer build report what went wrong).
      e.fn(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
  }
}

}  // namespace
}  // namespace wendrel::fuzz
