// Pictures as base64 text: the encoding against coreutils' base64, the
// 25 MiB limit, and local_read_image on files that are not plain pictures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "viewers/image_base64.h"
#include "viewers/viewer_commands.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using test::TempDir;
using test::write_file;

using test::random_bytes;

// What `base64 -w0` prints for the file.
std::string coreutils_base64(const fs::path& file) {
  // The path goes into a shell command between single quotes, so it must not hold a single quote
  // itself; the names used here are "f" and a number.
  const std::string cmd = "base64 -w0 '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  // This text has a space, which base64 never has, so a failed start shows up as a mismatch in the
  // caller.
  if (!p) return "popen failed";
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Dumping adds the quotes and escapes of JSON, which makes the expected text comparable with the
// dump of a reply's value.
std::string json_text(const std::string& s) { return nlohmann::json(s).dump(); }

TEST(ImageBase64, MatchesCoreutilsForEveryPaddingAndBinaryBytes) {
  TempDir dir("wendrel-b64");
  // The sizes cover each remainder of a division by 3, and so no padding, "==" and "=". 57 bytes
  // make 76 characters, where base64 breaks lines unless told -w0, and 65537 bytes make 87384,
  // more than one buffer of coreutils_base64.
  for (size_t n : {0, 1, 2, 3, 4, 5, 57, 58, 59, 256, 65537}) {
    const std::string bytes = random_bytes(n, static_cast<unsigned>(n));
    const auto file = dir / ("f" + std::to_string(n));
    write_file(file, bytes);
    const std::string expected = coreutils_base64(file);
    EXPECT_EQ(base64_encode(bytes), expected) << n << " bytes";
    // Each started group of 3 bytes gives 4 characters: 58 bytes give 60 / 3 * 4 = 80.
    EXPECT_EQ(base64_encode(bytes).size(), (n + 2) / 3 * 4);
    // The same bytes read back from disk by the command.
    const Reply r = local_read_image(file.string());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value->dump(), json_text(expected)) << n << " bytes";
  }
  // 0xff splits into the six-bit values 63 and 48, "/" and "w". With "++8=" below, this pins the
  // standard alphabet rather than the URL one with "-" and "_".
  EXPECT_EQ(base64_encode("\xff"), "/w==");
  EXPECT_EQ(base64_encode("\xfb\xef"), "++8=");
  EXPECT_EQ(base64_encode("Man"), "TWFu");
}

TEST(ImageBase64, TheLimitIsTwentyFiveMebibytesExactly) {
  std::string at_limit(kImageLimit, 'x');
  auto ok = encode_image_base64(at_limit);
  ASSERT_TRUE(ok.ok);
  // 25 MiB is 26214400 bytes, and (26214400 + 2) / 3 * 4 = 34952536 with whole-number division.
  EXPECT_EQ(ok.text.size(), 34952536u);
  at_limit.push_back('x');
  auto refused = encode_image_base64(at_limit);
  // One byte past the limit is refused, and text then carries the message instead of an encoding.
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "image too large to view (>25 MiB)");
}

TEST(LocalReadImage, RefusesLargeAndNonRegularFilesWithoutReadingThem) {
  TempDir dir("wendrel-local-image");
  // Sparse files: their size is what counts, not what they occupy.
  auto sized = [&](const std::string& name, std::uint64_t size) {
    const auto p = dir / name;
    write_file(p, "");
    // The hole reads back as zero bytes, so the file at the exact limit still encodes to full
    // length.
    fs::resize_file(p, size);
    return p.string();
  };
  const std::string exact = sized("exact.png", kImageLimit);
  const std::string over = sized("over.png", kImageLimit + 1);
  const std::string big = sized("big.png", 26u * 1024 * 1024);
  write_file(dir / "empty.png", "");
  fs::create_directory(dir / "folder.png");
  const std::string fifo = (dir / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const Reply at = local_read_image(exact);
  ASSERT_TRUE(at.ok()) << at.error;
  EXPECT_EQ(at.value->get_ref<const std::string&>().size(), 34952536u);

  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {over, "image too large to view (>25 MiB)"},
      {big, "image too large to view (>25 MiB)"},
      {fifo, "not a regular file"},  // no writer: must not wait for one
      {(dir / "folder.png").string(), "Is a directory (os error 21)"},
      {(dir / "missing.png").string(), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Reply r = local_read_image(c.path);
    EXPECT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
  }
  // The refused files were never read: their access time did not move.
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(big.c_str(), &before), 0);
  (void)local_read_image(big);
  ASSERT_EQ(::stat(big.c_str(), &after), 0);
  EXPECT_EQ(before.st_atim.tv_sec, after.st_atim.tv_sec);
  // The nanoseconds are compared too, since a read within the same second could move only them.
  EXPECT_EQ(before.st_atim.tv_nsec, after.st_atim.tv_nsec);

  const Reply empty = local_read_image((dir / "empty.png").string());
  ASSERT_TRUE(empty.ok()) << empty.error;
  // An empty file is a success with an empty string, not an error or a null.
  EXPECT_EQ(*empty.value, nlohmann::json(""));
}

}  // namespace
}  // namespace wendrel::app
