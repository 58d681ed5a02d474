// 1 GiB both ways against a real radosgw, through the TCP proxy that cuts
// every connection in the middle: the ranges and parts in flight are sent
// again (a range for its bytes not yet on disk) and the result is
// byte-identical (SHA-256). A cancel half-way (of 256 MiB) leaves the old
// local file and no temporary, and no unfinished multipart upload.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/error.h"
#include "s3/bucket.h"
#include "s3/s3_transport.h"
#include "support/s3_server.h"
#include "support/sshd.h"
#include "support/tcp_proxy.h"
#include "support/temp_dir.h"

namespace wendrel {
namespace {

constexpr std::uint64_t kSize = 1ull << 30;

test::S3ServerOptions big_store() {
  test::S3ServerOptions o;
  // Aborted parts stay in the store until its garbage collection runs.
  o.store_bytes = 3 * kSize;
  return o;
}

// One server for the program, stopped when it exits.
test::S3Server& server() {
  struct WithBucket {
    test::S3Server s{big_store()};
    WithBucket() { s.make_bucket("big"); }
  };
  static WithBucket server;
  return server.s;
}

s3::BucketConfig config_at(std::uint16_t port) {
  s3::BucketConfig bc;
  bc.bucket = "big";
  bc.region = "us-east-1";
  bc.endpoint = "http://127.0.0.1:" + std::to_string(port);
  bc.path_style = true;
  bc.access_key = server().access_key();
  bc.secret_key = server().secret_key();
  bc.retry_delay = std::chrono::milliseconds(200);
  return bc;
}

void make_file(const std::filesystem::path& p, std::uint64_t bytes, unsigned seed) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block(1 << 16);
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& v : block) v = rng();
    const std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

std::string sha256_of(const std::filesystem::path& p) {
  std::string out;
  EXPECT_EQ(test::run_command({"sha256sum", p.string()}, &out), 0);
  return out.substr(0, 64);
}

std::string open_uploads() {
  s3::Bucket b(config_at(server().port()));
  auto r = b.request("GET", "", {{"uploads", ""}}, {}, nullptr, true);
  if (!r.ok()) return "error: " + r.error().payload();
  return r->body.find("<Upload>") == std::string::npos ? "" : r->body;
}

std::size_t temporaries_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    n += e.path().filename().string().find(".wen-part.") != std::string::npos;
  return n;
}

TEST(S3Big, OneGibibyteBothWaysSurvivesACutInTheMiddle) {
  test::TempDir dir;
  make_file(dir / "src", kSize, 25);
  const std::string want = sha256_of(dir / "src");
  test::TcpProxy proxy("127.0.0.1", server().port());
  S3Transport through(config_at(proxy.port()));
  // The proxy cuts every open connection once half the bytes have moved.
  auto cut_at_half = [&](bool& cut) {
    return [&](std::uint64_t done, std::uint64_t) {
      if (!cut && done >= kSize / 2) {
        cut = true;
        proxy.cut_all();
      }
      return true;
    };
  };
  bool cut_up = false;
  auto sent = through.upload((dir / "src").string(), "/one.bin", cut_at_half(cut_up));
  ASSERT_TRUE(sent.ok()) << format_core_error(sent.error());
  EXPECT_TRUE(cut_up);
  EXPECT_EQ(*sent, kSize);
  EXPECT_EQ(open_uploads(), "");

  const int before = proxy.connections_accepted();
  bool cut_down = false;
  auto got = through.download("/one.bin", (dir / "down").string(), cut_at_half(cut_down));
  ASSERT_TRUE(got.ok()) << format_core_error(got.error());
  EXPECT_TRUE(cut_down);
  EXPECT_GT(proxy.connections_accepted(), before + 1) << "the ranges went again on new connections";
  EXPECT_EQ(*got, kSize);
  EXPECT_EQ(sha256_of(dir / "down"), want);
  std::filesystem::remove(dir / "down");

  S3Transport direct(config_at(server().port()));
  ASSERT_TRUE(direct.remove_file("/one.bin").ok());
}

TEST(S3Big, CancelHalfWayLeavesTheOldFileAndNoUnfinishedUpload) {
  test::TempDir dir;
  make_file(dir / "src", kSize / 4, 26);
  S3Transport t(config_at(server().port()));
  auto half = [](std::uint64_t done, std::uint64_t total) { return done < total / 2; };
  auto sent = t.upload((dir / "src").string(), "/cancelled.bin", half);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(open_uploads(), "");
  auto listing = t.list("/");
  ASSERT_TRUE(listing.ok());
  EXPECT_TRUE(listing->empty());

  ASSERT_TRUE(t.upload_no_progress((dir / "src").string(), "/whole.bin").ok());
  std::filesystem::remove(dir / "src");
  test::write_file(dir / "keep", "precious old content");
  auto got = t.download("/whole.bin", (dir / "keep").string(), half);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(test::read_file(dir / "keep"), "precious old content");
  EXPECT_EQ(temporaries_in(dir.path()), 0u);
  ASSERT_TRUE(t.remove_file("/whole.bin").ok());
}

}  // namespace
}  // namespace wendrel
