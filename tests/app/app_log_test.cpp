// The application log: line format, rotation, whole lines under concurrency,
// and logging off without a folder.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "log/app_log.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

using wendrel::test::read_file;
using wendrel::test::TempDir;
using wendrel::test::write_file;

// The log path is one setting shared by the whole process. Clearing it before and after gives each
// test an unset path and leaves none behind for later suites. TearDown runs before dir is
// destroyed, so the log no longer points into the folder by then.
class AppLog : public ::testing::Test {
 protected:
  void SetUp() override { reset_log_path_for_tests(); }
  void TearDown() override { reset_log_path_for_tests(); }
  TempDir dir{"wendrel-log"};
};

// Splits at line feeds and drops them. A last piece without one gets a visible suffix, so "a\nb"
// gives "a" and "b<no line feed>", and a half-written entry cannot pass for a complete one. Empty
// text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start) + "<no line feed>");
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// 1709251147 is 53 seconds before midnight UTC on a leap day. Levels are padded to five columns
// but not cut: "info" gets one extra space, an empty level five, "verbose" none. A line break
// becomes one mark with a space on both sides, and CR LF counts as a single break, so an entry
// stays on one line.
TEST(LogLineFormat, StampLevelPaddingAndLineBreaks) {
  struct Case {
    std::string level, message, expected;
  } cases[] = {
      {"info", "hello", "2024-02-29 23:59:07Z info  hello"},
      {"warn", "w", "2024-02-29 23:59:07Z warn  w"},
      {"error", "e", "2024-02-29 23:59:07Z error e"},
      {"panic", "p", "2024-02-29 23:59:07Z panic p"},
      {"", "empty level", "2024-02-29 23:59:07Z       empty level"},
      {"verbose", "long level", "2024-02-29 23:59:07Z verbose long level"},
      {"info", "a\nb", "2024-02-29 23:59:07Z info  a \u23CE b"},
      {"info", "ends\n", "2024-02-29 23:59:07Z info  ends \u23CE "},
      {"info", "cr\rhidden", "2024-02-29 23:59:07Z info  cr \u23CE hidden"},
      {"info", "crlf\r\nonce", "2024-02-29 23:59:07Z info  crlf \u23CE once"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(1709251147, c.level, c.message), c.expected) << c.message;
}

TEST(LogLineFormat, ClockBefore1970CountsAsTheEpoch) {
  EXPECT_EQ(format_log_line(-5, "info", "x"), "1970-01-01 00:00:00Z info  x");
}

TEST_F(AppLog, NothingIsWrittenBeforeThePathIsSet) {
  write_log("info", "lost");
  EXPECT_FALSE(log_path().has_value());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(AppLog, AppendsOneLinePerEntryAndKeepsTheFirstPath) {
  set_log_path(dir / "wendrel.log");
  set_log_path(dir / "other.log");  // fixed once per run
  write_log("info", "first");
  write_log("warn", "second");
  auto lines = lines_of(read_file(dir / "wendrel.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Z info  first"), std::string::npos);
  EXPECT_NE(lines[1].find("Z warn  second"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "other.log"));
}

TEST_F(AppLog, RotatesOnlyAFileLargerThanOneMebibyte) {
  for (std::uintmax_t size : {kLogRotateBytes, kLogRotateBytes + 1}) {
    SCOPED_TRACE(size);
    // The first path set wins, so without this reset the second pass would still log into the
    // first pass's folder.
    reset_log_path_for_tests();
    auto sub = dir / std::to_string(size);
    std::filesystem::create_directories(sub);
    write_file(sub / "wendrel.log", std::string(size, 'x'));
    write_file(sub / "wendrel.log.1", "older generation");
    set_log_path(sub / "wendrel.log");
    write_log("info", "next");
    // At exactly the limit the entry is appended and the older generation stays. With one byte
    // more, the full file takes the .1 name, replacing what was there, and the entry starts a new
    // file.
    if (size == kLogRotateBytes) {
      EXPECT_GT(std::filesystem::file_size(sub / "wendrel.log"), size);
      EXPECT_EQ(read_file(sub / "wendrel.log.1"), "older generation");
    } else {
      EXPECT_EQ(std::filesystem::file_size(sub / "wendrel.log.1"), size);
      auto lines = lines_of(read_file(sub / "wendrel.log"));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("info  next"), std::string::npos);
    }
  }
}

TEST_F(AppLog, TwoThreadsWritingAtOnceLeaveWholeLines) {
  set_log_path(dir / "wendrel.log");
  constexpr int kLines = 10000;
  auto writer = [](const std::string& tag) {
    for (int i = 0; i < kLines; ++i) write_log("info", tag + std::to_string(i) + "-end");
  };
  std::thread a(writer, "alpha-"), b(writer, "beta-");
  a.join();
  b.join();
  // Rotation may have moved the first part away; read both generations.
  std::string all = read_file(dir / "wendrel.log.1") + read_file(dir / "wendrel.log");
  auto lines = lines_of(all);
  ASSERT_EQ(lines.size(), 2u * kLines);
  int alpha = 0, beta = 0;
  for (const auto& l : lines) {
    // The length test keeps size() - 4 from wrapping round on a short line, which is compared
    // whole instead.
    ASSERT_EQ(l.size() >= 4 ? l.substr(l.size() - 4) : l, "-end") << l;
    // The first "-end" must also be the closing one, so two entries run together on one line fail
    // here.
    ASSERT_EQ(l.find("-end"), l.size() - 4) << l;
    if (l.find(" info  alpha-") != std::string::npos) ++alpha;
    if (l.find(" info  beta-") != std::string::npos) ++beta;
  }
  EXPECT_EQ(alpha, kLines);
  EXPECT_EQ(beta, kLines);
}

TEST_F(AppLog, AMissingFolderLosesTheLineWithoutFailing) {
  set_log_path(dir / "gone" / "wendrel.log");
  write_log("info", "lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

}  // namespace
}  // namespace wendrel::app
