// The record of ranges a download moved in segments keeps on its partial
// file, and the plain resume of such a file, on a real local file system.

#include <gtest/gtest.h>

#include <filesystem>

#include "ops/segment_plan.h"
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

// A resume moves only what its kept record lacks, and only when the record is
// of the same remote file; the segments cover exactly what is missing.
TEST(SegmentPlan, ContinuesOnlyARecordOfTheSameRemoteFile) {
  constexpr std::uint64_t kMiB = 1ULL << 20, size = 200 * kMiB;
  const RemoteFileInfo info{size, 1700000000};
  const PartialRecord same{size, 1700000000, {{0, 50 * kMiB}, {100 * kMiB, 120 * kMiB}}};
  struct Case {
    const char* what;
    std::optional<PartialRecord> kept;
    std::uint64_t present;
  } cases[] = {
      {"no record", std::nullopt, 0},
      {"the same file", same, 70 * kMiB},
      {"another length", PartialRecord{size + 1, 1700000000, same.done}, 0},
      {"another time", PartialRecord{size, 1700000001, same.done}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SegmentPlan plan = plan_download(info, c.kept, 4);
    EXPECT_EQ(plan.present, c.present);
    std::vector<ByteRange> covered = plan.record.done;
    for (const ByteRange& r : plan.segments) {
      EXPECT_LT(r.begin, r.end);
      EXPECT_LE(r.end - r.begin, 64 * kMiB + kMiB);
      covered.push_back(r);
    }
    EXPECT_EQ(merge_ranges(covered), (std::vector<ByteRange>{{0, size}}));
    // What a failed attempt keeps: the record with the segments that arrived.
    const PartialRecord after = record_after(plan, {plan.segments.front()});
    EXPECT_EQ(after.size, size);
    EXPECT_EQ(
        size -
            [&] {
              std::uint64_t n = 0;
              for (const ByteRange& r : missing_ranges(after.done, size)) n += r.end - r.begin;
              return n;
            }(),
        plan.present + (plan.segments.front().end - plan.segments.front().begin));
  }
  const SegmentPlan up = plan_upload(size, 4);
  EXPECT_EQ(merge_ranges(up.segments), (std::vector<ByteRange>{{0, size}}));
  EXPECT_EQ(up.present, 0u);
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
