// The record of ranges a download moved in segments keeps on its partial
// file, and the plain resume of such a file, on a real local file system.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "transport/local_file.h"
#include "transport/partial_ranges.h"

namespace wendrel {
namespace {

namespace fs = std::filesystem;

TEST(PartialRanges, RecordsRoundTripAndBadTextIsRefused) {
  const PartialRecord r{100, 1700000000, {{0, 10}, {20, 30}, {90, 100}}};
  EXPECT_EQ(decode_partial_record(encode_partial_record(r)), r);
  EXPECT_EQ(decode_partial_record("1 5 -1"), (PartialRecord{5, -1, {}}));
  for (const char* bad : {"", "2 100 0", "1 100 0 20-10", "1 100 0 0-10 5-20", "1 100 0 0-101", "1 100 0 x-5",
                          "1 100 0 -5", "1 100 0 5-"})
    EXPECT_FALSE(decode_partial_record(bad)) << bad;
}

TEST(PartialRanges, MissingRangesAndThePrefix) {
  struct Case {
    std::vector<ByteRange> done;
    std::vector<ByteRange> missing;
    std::uint64_t prefix;
  } cases[] = {
      {{}, {{0, 100}}, 0},
      {{{0, 100}}, {}, 100},
      {{{20, 30}, {0, 10}, {25, 40}}, {{10, 20}, {40, 100}}, 10},
      {{{0, 10}, {10, 20}}, {{20, 100}}, 20},
      {{{50, 60}}, {{0, 50}, {60, 100}}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missing_ranges(c.done, 100), c.missing);
    EXPECT_EQ(contiguous_prefix(c.done), c.prefix);
  }
}

TEST(PartialRanges, APlainResumeOfARecordedFileContinuesAtItsPrefixOnly) {
  test::TempDir dir;
  const std::string target = (dir.path() / "f.bin").string();
  {
    auto d = LocalDownload::start(target, false);
    ASSERT_TRUE(d);
    const std::string head(10, 'a');
    const std::string tail(10, 'b');
    ASSERT_TRUE(d->file().write_at(head.data(), head.size(), 0));
    ASSERT_TRUE(d->file().write_at(tail.data(), tail.size(), 40));
    d->keep_ranges({50, -1, {{0, 10}, {40, 50}}});
  }
  const std::string partial = LocalDownload::partial_name(target);
  ASSERT_EQ(fs::file_size(partial), 50u);
  PartialRecord record;
  {
    auto again = LocalDownload::resume_ranges(target, record);
    ASSERT_TRUE(again);
    EXPECT_EQ(record.done, (std::vector<ByteRange>{{0, 10}, {40, 50}}));
  }
  // The plain resume appends at the end: only the prefix may stay.
  auto plain = LocalDownload::start(target, true);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->offset(), 10u);
  EXPECT_EQ(fs::file_size(partial), 10u);
  EXPECT_FALSE(LocalDownload::resume_ranges(target, record));
}

}  // namespace
}  // namespace wendrel
