// Servers that lie about a file, played by the rig's SFTP filter in front
// of the real sftp-server: one announcing more than it serves (a file cut
// on the server, or an absurd size) and one answering reads short, as the
// protocol allows. A download ends at the size the server gave, or fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ops/walkers.h"
#include "sftp/filter_fixture.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace wendrel {
namespace {

constexpr const char* kShorter = "the remote file got shorter during the transfer";

using test::random_bytes;
constexpr auto sha256 = test::sha256_hex;

// A server announcing more than it serves: every way a file comes down fails
// with the segmented path's text, and nothing takes the target's name.
TEST(LyingServer, ADownloadShorterThanAnnouncedFails) {
  struct Case {
    const char* what;
    std::string members;
  };
  const std::vector<Case> cases = {
      {"cut at 1 MiB of 4 MiB", "\"announce_size\": 4194304, \"serve_bytes\": 1048576"},
      {"2^62 announced", "\"announce_size\": 4611686018427387904, \"serve_bytes\": 4096"},
      {"2^63 announced", "\"announce_size\": 9223372036854775808, \"serve_bytes\": 4096"},
      {"2^64-1 announced", "\"announce_size\": 18446744073709551615, \"serve_bytes\": 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FilteredSftp filtered(c.members);
    test::TempDir local;
    filtered.fx.put("big.bin", random_bytes(4 << 20, 5));
    auto conn = filtered.fx.connect();
    const std::string target = (local.path() / "big.bin").string();
    auto got = conn->download(filtered.fx.path("big.bin"), target, [](std::uint64_t, std::uint64_t) { return true; });
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().payload(), kShorter);
    EXPECT_FALSE(fs::exists(target));
    // Resumed from what it kept, it fails the same way.
    auto resumed = conn->resume_download(filtered.fx.path("big.bin"), target, 0,
                                         [](std::uint64_t, std::uint64_t) { return true; });
    ASSERT_FALSE(resumed.ok());
    EXPECT_EQ(resumed.error().payload(), kShorter);
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST(LyingServer, AFolderDownloadOfShortFilesFailsOnEveryPass) {
  test::FilteredSftp filtered("\"announce_size\": 4194304, \"serve_bytes\": 1024");
  test::TempDir local;
  filtered.fx.make_dir("tree");
  for (const char* n : {"a.bin", "b.bin"}) filtered.fx.put(std::string("tree/") + n, random_bytes(8192, 9));
  auto conn = filtered.fx.connect();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto walked = download_tree(*conn, filtered.fx.path("tree"), (local.path() / "tree").string(), {},
                                OverwriteMode::Overwrite, [](const TreeEvent&) { return true; });
    EXPECT_FALSE(walked.ok());
    EXPECT_FALSE(fs::exists(local.path() / "tree" / "a.bin"));
  }
}

// Short but legal READ answers: the file arrives whole, read again at the
// next offset each time.
TEST(LyingServer, ShortReadAnswersAreReadAgainAtTheNextOffset) {
  for (const int most : {1000, 65536}) {
    SCOPED_TRACE(most);
    test::FilteredSftp filtered("\"short_reads\": " + std::to_string(most));
    test::TempDir local;
    const std::string body = random_bytes((3 << 20) + 17, 11);
    filtered.fx.put("f.bin", body);
    auto conn = filtered.fx.connect();
    const std::string target = (local.path() / "f.bin").string();
    auto got = conn->download(filtered.fx.path("f.bin"), target, [](std::uint64_t, std::uint64_t) { return true; });
    ASSERT_TRUE(got.ok()) << got.error().payload();
    EXPECT_EQ(*got, body.size());
    EXPECT_EQ(sha256(test::read_file(target)), sha256(body));
  }
}

}  // namespace
}  // namespace wendrel
