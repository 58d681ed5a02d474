// S3 data safety against a scripted server and in the part-size rule: reply
// bodies are bounded, ranged downloads are bound to one version of the
// object, multipart uploads stay within 10,000 parts, and files past the
// 5 TiB object limit are refused before anything is sent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/error.h"
#include "s3/s3_transport.h"
#include "s3/scripted_rig.h"
#include "support/s3_scripted_server.h"
#include "support/temp_dir.h"

namespace wendrel {
namespace {

using test::scripted_transport;
using test::ScriptedHttpServer;
using test::ScriptedRequest;
using test::ScriptedResponse;

// Checks the limits that keep S3 transfers intact: part sizes are compared with a table of worked
// values, and transfers run against a local HTTP server whose handler lambda scripts the replies.
// A server test builds its transport from that server, runs one or more operations and checks
// their results; several also read server.requests(), the record of what was sent, or the files
// left in a temporary directory. Handlers capture test locals by reference, so those locals are
// declared before the server and outlive it. go_on is the progress callback that answers true,
// which lets a transfer run to its end.
bool go_on(std::uint64_t, std::uint64_t) { return true; }

TEST(S3PartSize, PartsGrowSoThatNoUploadNeedsMoreThanTenThousand) {
  constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
  struct Case {
    std::uint64_t size;
    std::uint64_t part;
  };
  const Case cases[] = {
      {0, 8 * MiB},
      {8 * MiB + 1, 8 * MiB},
      {10000 * 8 * MiB, 8 * MiB},      // 78.125 GiB: exactly 10,000 parts of 8 MiB
      {10000 * 8 * MiB + 1, 9 * MiB},  // one byte more: the next whole MiB
      {80 * GiB, 9 * MiB},
      {kS3MaxObjectSize, 525 * MiB},  // 5 TiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::uint64_t part = s3_part_size(c.size);
    EXPECT_EQ(part, c.part);
    EXPECT_EQ(part % MiB, 0u);
    // Rounding up counts a short last part too: 80 GiB is 81920 MiB, so 9 MiB parts give 9103 of
    // them, and 5 TiB in 525 MiB parts gives 9987. Size 0 gives 0 parts.
    EXPECT_LE((c.size + part - 1) / part, kS3MaxParts);
  }
  // The limit is inclusive: exactly 5 TiB passes, a single byte more is refused.
  EXPECT_TRUE(s3_check_object_size(kS3MaxObjectSize).ok());
  auto over = s3_check_object_size(kS3MaxObjectSize + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), ErrorKind::Protocol);
}

TEST(S3Safety, AFilePastTheObjectLimitIsRefusedBeforeAnyRequest) {
  ScriptedHttpServer server([](const ScriptedRequest&) { return ScriptedResponse{}; });
  test::TempDir dir;
  // A sparse file one byte past 5 TiB: no disk space, and never read.
  const std::string path = (dir / "huge").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data; off_t must be wide enough to hold more than 5
  // TiB.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kS3MaxObjectSize + 1)), 0);
  ::close(fd);
  auto up = scripted_transport(server)->upload(path, "/huge", go_on);
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().kind(), ErrorKind::Protocol);
  EXPECT_NE(up.error().payload().find("at most 5 TiB"), std::string::npos) << up.error().payload();
  EXPECT_TRUE(server.requests().empty());
}

TEST(S3Safety, RangesCarryTheHeadsETagAndAReplacedObjectFailsTheDownload) {
  const std::string first(kS3PartSize, 'a'), second(kS3PartSize, 'b');
  // Four bytes past one part force a second ranged GET, the one that meets the replaced object.
  const std::string object = first + "tail";
  // Counts GETs only, since HEAD returns earlier: the first GET sees 0 and is served, later ones
  // get 412 if they carry the ETag from the HEAD.
  int gets = 0;
  ScriptedHttpServer server([&](const ScriptedRequest& req) {
    ScriptedResponse r;
    if (req.method == "HEAD") {
      r.head_length = object.size();
      r.headers = {{"ETag", "\"v1\""}};
      return r;
    }
    // The object is replaced after the first range.
    if (gets++ > 0 && req.header("if-match") == "\"v1\"") {
      r.status = 412;
      r.body = "<Error><Code>PreconditionFailed</Code></Error>";
      return r;
    }
    r.status = 206;
    r.body = first;
    r.headers = {{"Content-Range", "bytes 0-" + std::to_string(kS3PartSize - 1) + "/" + std::to_string(object.size())}};
    return r;
  });
  test::TempDir dir;
  test::write_file(dir / "out", "old content");
  auto got = scripted_transport(server)->download("/obj", (dir / "out").string(), go_on);
  ASSERT_FALSE(got.ok()) << "bytes of two versions must never be spliced";
  EXPECT_NE(got.error().payload().find("Got HTTP 412"), std::string::npos) << got.error().payload();
  EXPECT_EQ(test::read_file(dir / "out"), "old content");
  // Only "out" may remain, so the failed download leaves no partial file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  for (const auto& r : server.requests())
    if (r.method == "GET") {
      EXPECT_EQ(r.header("if-match"), "\"v1\"");
    }
}

TEST(S3Safety, BodiesKeptInMemoryAreBounded) {
  struct Case {
    const char* what;
    int status;
    // Reply size in bytes, one more than the bound the case names.
    std::size_t body;
    bool listing;
  };
  const Case cases[] = {
      {"an error document past 1 MiB", 500, (1u << 20) + 1, false},
      {"a listing past 16 MiB", 200, (16u << 20) + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpServer server([&](const ScriptedRequest&) {
      ScriptedResponse r;
      r.status = c.status;
      r.body = std::string(c.body, 'x');
      return r;
    });
    auto t = scripted_transport(server);
    Status st = ok_status();
    if (c.listing) {
      auto r = t->list("/");
      // A listing result is not a Status, so only its error is carried over; a listing that
      // succeeded leaves st ok and fails the assertion below.
      if (!r.ok()) st = std::move(r).error();
    } else {
      st = t->remove_file("/k");
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), ErrorKind::Protocol);
    EXPECT_NE(st.error().payload().find("longer than expected"), std::string::npos) << st.error().payload();
  }
}

TEST(S3Safety, AFailedHeadStreamsTheWholeObjectToTheFile) {
  // 40 MiB, more than any body kept in memory: it must go to the file.
  const std::string object(40u << 20, 'z');
  ScriptedHttpServer server([&](const ScriptedRequest& req) {
    ScriptedResponse r;
    if (req.method == "HEAD") {
      // A refused HEAD yields no length to split into ranges, so the GET is answered with the
      // whole object.
      r.status = 403;
      return r;
    }
    r.body = object;
    return r;
  });
  test::TempDir dir;
  auto got = scripted_transport(server)->download("/obj", (dir / "out").string(), go_on);
  ASSERT_TRUE(got.ok()) << format_core_error(got.error());
  EXPECT_EQ(*got, object.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two 40 MiB strings.
  EXPECT_TRUE(test::read_file(dir / "out") == object);
}

TEST(S3Safety, FolderExistsWhenAnyKeyIsUnderItsPrefix) {
  ScriptedHttpServer server([](const ScriptedRequest& req) {
    ScriptedResponse r;
    // param gives the value still percent-encoded, so the prefix docs/ is matched as docs%2F.
    const bool has = req.param("prefix") == "docs%2F";
    r.body = std::string("<ListBucketResult>") + (has ? "<Contents><Key>docs/a</Key><Size>1</Size></Contents>" : "") +
             "</ListBucketResult>";
    return r;
  });
  auto t = scripted_transport(server);
  EXPECT_EQ(t->folder_exists("/docs").value(), true);
  EXPECT_EQ(t->folder_exists("/missing").value(), false);
  // The root counts as existing although the script has no key to offer for it.
  EXPECT_EQ(t->folder_exists("/").value(), true);
  // One key is enough to prove a folder, so no larger page is asked for.
  for (const auto& r : server.requests()) EXPECT_EQ(r.param("max-keys"), "1");
}

}  // namespace
}  // namespace wendrel
