// Ranges and parts in flight together against a scripted server: a 40 MiB
// object down and up with one failure injected at a chosen range or part.
// Down: a short range, a cut in the middle of a range (continued from the
// bytes on disk), a 500 retried once, a second 500, a bad Content-Range and
// a cancel. Up: a 500 on part 3 retried once, a second one aborting, and a
// cancel; nothing unfinished is left on the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/error.h"
#include "s3/s3_transport.h"
#include "s3/scripted_rig.h"
#include "support/s3_scripted_server.h"
#include "support/temp_dir.h"

namespace wendrel {
namespace {

using test::scripted_pattern;
using test::scripted_transport;
using test::ScriptedHttpServer;
using test::ScriptedRequest;
using test::ScriptedResponse;

constexpr std::uint64_t kMiB = 1u << 20;
// At 8 MiB a piece, the third starts at 16 MiB (16777216) and the fourth at 24 MiB (25165824), the
// two places where the download faults are put.
constexpr std::uint64_t kObject = 40 * kMiB;  // five ranges or parts

// Counts the entries of a folder; the {} is the end iterator. A temporary left beside the target
// shows as a second entry.
std::size_t files_in(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Each case runs one download against a new server that answers HEAD with a length and an ETag,
// and each GET with a slice of the pattern. A success is judged by the bytes, the number of GETs
// and the progress calls, a failure by the old file still being in place and alone in its folder.
TEST(S3Parallel, RangesInFlightSurviveShortCutAndFailedAnswers) {
  const std::string object = scripted_pattern(kObject);
  // Short and Cut hit the first request for the third range, FailOnce and FailTwice the fourth
  // range, and BadContentRange each request that starts at 16 MiB.
  enum class Fault { None, Short, Cut, FailOnce, FailTwice, BadContentRange, Cancel };
  struct Case {
    const char* what;
    Fault fault;
    const char* error;  // part of the error text; nullptr: the download succeeds
    std::size_t gets;   // GET requests the server saw (0: not checked)
  };
  // Five ranges take five GETs, and one repeated or continued range makes six. In the failing
  // cases the number depends on how many other ranges were already asked for, so it is left at 0.
  const Case cases[] = {
      {"no fault", Fault::None, nullptr, 5},
      // The third range answers with its first 3 MiB: the rest is asked for next.
      {"short range", Fault::Short, nullptr, 6},
      // The link breaks 3 MiB into the third range: the retry asks only for
      // what is not on disk.
      {"cut in the middle of a range", Fault::Cut, nullptr, 6},
      {"500 on a range, retried once", Fault::FailOnce, nullptr, 6},
      {"500 on a range twice", Fault::FailTwice, "Got HTTP 500 with content 'range down'", 0},
      {"bad Content-Range", Fault::BadContentRange, "with bytes 16777216-25165823/999", 0},
      {"cancel after the first progress", Fault::Cancel, "cancelled", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests are in flight together, so the handler's counters are changed under this lock.
    std::mutex m;
    std::map<std::uint64_t, int> asked;  // GETs per range start
    std::vector<std::string> third_range_asks;
    ScriptedHttpServer server([&](const ScriptedRequest& req) {
      ScriptedResponse r;
      if (req.method == "HEAD") {
        r.head_length = object.size();
        r.headers = {{"ETag", "\"v1\""}};
        return r;
      }
      const std::string range = req.header("range").value_or("");
      auto dash = range.find('-');
      // Both ends are inclusive: "bytes=16777216-25165823" gives 16777216 after the six characters
      // of "bytes=", and 25165823 after the dash. Each GET must carry a range, or substr throws.
      const std::uint64_t first = std::stoull(range.substr(6, dash - 6)), last = std::stoull(range.substr(dash + 1));
      int seen = 0;
      {
        std::lock_guard lock(m);
        // Counted by 8 MiB slot and not by exact start, so a continuation inside the third range
        // lands in slot 2 with the first request. seen is the count before this request.
        seen = asked[first / (8 * kMiB)]++;
        if (first >= 16 * kMiB && first < 24 * kMiB) third_range_asks.push_back(range);
      }
      // The ETag from the HEAD comes back with each range, which ties them all to one version of
      // the object.
      EXPECT_EQ(req.header("if-match"), "\"v1\"");
      // A continuation starts later than 16 MiB and a retry has seen above 0, so both get a whole
      // answer.
      const bool third = first == 16 * kMiB && seen == 0;
      std::uint64_t end = last;
      // Here Content-Range agrees with the shorter body: the range ends at 16777216 + 3145728 - 1
      // = 19922943.
      if (third && c.fault == Fault::Short) end = first + 3 * kMiB - 1;
      r.status = 206;
      r.body = object.substr(first, end - first + 1);
      r.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(end) + "/" +
                                         std::to_string(object.size())}};
      // Unlike the short answer, the headers promise the whole range and the connection ends after
      // 3 MiB of it.
      if (third && c.fault == Fault::Cut) r.cut_after = 3 * kMiB;
      // Does not look at seen, so asking again brings the same total of 999, which contradicts the
      // 41943040 bytes the HEAD announced.
      if (first == 16 * kMiB && c.fault == Fault::BadContentRange)
        r.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/999"}};
      // FailTwice fails each request for this range, so the one retry is used up.
      if (first == 24 * kMiB && ((c.fault == Fault::FailOnce && seen == 0) || c.fault == Fault::FailTwice))
        r = ScriptedResponse{500, {}, "range down", {}, {}};
      return r;
    });
    test::TempDir dir;
    test::write_file(dir / "out", "old content");
    std::vector<std::uint64_t> done;
    // Returning false asks for the cancel. done is filled without a lock, which relies on progress
    // calls coming one at a time.
    auto got = scripted_transport(server)->download("/obj", (dir / "out").string(), [&](auto d, auto t) {
      EXPECT_EQ(t, kObject);
      done.push_back(d);
      return c.fault != Fault::Cancel;
    });
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(format_core_error(got.error()).find(c.error), std::string::npos) << format_core_error(got.error());
      EXPECT_EQ(test::read_file(dir / "out"), "old content");
      EXPECT_EQ(files_in(dir.path()), 1u) << "no temporary is left";
      if (c.fault == Fault::Cancel) {
        EXPECT_EQ(done.size(), 1u) << "the cancel is seen at the first progress";
      }
      continue;
    }
    ASSERT_TRUE(got.ok()) << format_core_error(got.error());
    EXPECT_EQ(*got, kObject);
    EXPECT_TRUE(test::read_file(dir / "out") == object);
    EXPECT_EQ(files_in(dir.path()), 1u);
    // Progress rises to the whole length in steps of at least 8 MiB.
    ASSERT_FALSE(done.empty());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), kObject);
    // Ranges that end close together may be reported in one call, so five is an upper bound: 40
    // MiB in steps of 8.
    EXPECT_LE(done.size(), 5u);
    std::size_t gets = 0;
    for (const auto& r : server.requests()) gets += r.method == "GET";
    EXPECT_EQ(gets, c.gets);
    if (c.fault == Fault::Short || c.fault == Fault::Cut) {
      // The second request begins after the bytes already on disk: 16777216 + 3145728 = 19922944.
      EXPECT_EQ(third_range_asks, (std::vector<std::string>{"bytes=16777216-25165823", "bytes=19922944-25165823"}));
    }
  }
}

// The server plays a multipart upload: a POST opens it, PUTs store the parts, a second POST
// completes it and a DELETE aborts it. Each case must end in exactly one of two ways: one
// completion and no abort, or one abort and no completion.
TEST(S3Parallel, PartsInFlightAreRetriedOnceThenTheUploadIsAborted) {
  enum class Fault { None, Part3Once, Part3Twice, Cancel };
  struct Case {
    const char* what;
    Fault fault;
    const char* error;
  };
  const Case cases[] = {
      {"no fault", Fault::None, nullptr},
      {"500 on part 3, retried once", Fault::Part3Once, nullptr},
      {"500 on part 3 twice", Fault::Part3Twice, "Got HTTP 500 with content 'part down'"},
      {"cancel after the first part", Fault::Cancel, "cancelled"},
  };
  test::TempDir dir;
  const std::string content = scripted_pattern(kObject);
  test::write_file(dir / "f", content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex m;
    std::map<int, std::string> stored;  // part number -> body
    int part3_seen = 0;
    ScriptedHttpServer server([&](const ScriptedRequest& req) {
      ScriptedResponse r;
      // Tested before the plain POST below, because the completion is a POST as well.
      if (req.method == "POST" && req.param("uploads")) {
        r.body = "<InitiateMultipartUploadResult><UploadId>UP-1</UploadId></InitiateMultipartUploadResult>";
      } else if (req.method == "PUT") {
        const int n = std::stoi(*req.param("partNumber"));
        std::lock_guard lock(m);
        // part3_seen counts failed attempts, so with Part3Once the second attempt passes. A failed
        // attempt stores nothing.
        if (n == 3 && (c.fault == Fault::Part3Twice || (c.fault == Fault::Part3Once && part3_seen == 0))) {
          ++part3_seen;
          return ScriptedResponse{500, {}, "part down", {}, {}};
        }
        stored[n] = req.body;
        // Each part gets an ETag of its own, so a completion that mixes them up can be told apart.
        r.headers = {{"ETag", "\"e" + std::to_string(n) + "\""}};
      } else if (req.method == "POST") {
        r.body = "<CompleteMultipartUploadResult/>";
      } else {
        r.status = 204;
      }
      return r;
    });
    std::size_t calls = 0;
    auto got = scripted_transport(server)->upload((dir / "f").string(), "/big.bin", [&](auto, auto) {
      ++calls;
      return c.fault != Fault::Cancel;
    });
    std::size_t completes = 0, aborts = 0, part3_puts = 0;
    std::string completion;
    for (const auto& r : server.requests()) {
      // The opening POST has uploads and no uploadId, so this counts completions alone.
      if (r.method == "POST" && r.param("uploadId")) ++completes, completion = r.body;
      if (r.method == "DELETE") {
        ++aborts;
        EXPECT_EQ(r.param("uploadId"), "UP-1");
      }
      if (r.method == "PUT" && r.param("partNumber") == "3") ++part3_puts;
    }
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(format_core_error(got.error()).find(c.error), std::string::npos) << format_core_error(got.error());
      EXPECT_EQ(completes, 0u);
      EXPECT_EQ(aborts, 1u) << "the unfinished upload is aborted";
      if (c.fault == Fault::Part3Twice) {
        EXPECT_EQ(part3_puts, 2u);
      }
      if (c.fault == Fault::Cancel) {
        EXPECT_EQ(calls, 1u);
      }
      continue;
    }
    ASSERT_TRUE(got.ok()) << format_core_error(got.error());
    EXPECT_EQ(*got, kObject);
    EXPECT_EQ(completes, 1u);
    EXPECT_EQ(aborts, 0u);
    // Exact, unlike the download's upper bound: one call for each of the five parts.
    EXPECT_EQ(calls, 5u);
    EXPECT_EQ(part3_puts, c.fault == Fault::Part3Once ? 2u : 1u);
    std::string joined;
    // The map runs in order of part number, so the bodies join in file order whatever order they
    // arrived in.
    for (const auto& [n, body] : stored) joined += body;
    EXPECT_TRUE(joined == content);
    // The parts must be listed by rising number, each with its own ETag in the quotes the server
    // sent, although they may finish in another order.
    std::string want = "<CompleteMultipartUpload>";
    for (int n = 1; n <= 5; ++n)
      want +=
          "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>\"e" + std::to_string(n) + "\"</ETag></Part>";
    EXPECT_EQ(completion, want + "</CompleteMultipartUpload>");
  }
}

}  // namespace
}  // namespace wendrel
