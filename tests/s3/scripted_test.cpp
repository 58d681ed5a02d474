// The S3 back end against a scripted HTTP server, for answers no real server
// gives on demand: ignored or cut ranges, 200 answers carrying an error
// document, a failing n-th request, a failing page, undecodable XML.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/error.h"
#include "s3/s3_transport.h"
#include "s3/scripted_rig.h"
#include "support/s3_scripted_server.h"
#include "support/temp_dir.h"

namespace wendrel {
namespace {

using test::scripted_pattern;
using test::ScriptedHttpServer;
using test::ScriptedRequest;
using test::ScriptedResponse;

// A secret with characters that need escaping, or no keys at all.
std::unique_ptr<S3Transport> transport_for(const ScriptedHttpServer& server, bool anonymous = false) {
  s3::BucketConfig bc = test::scripted_bucket(server);
  bc.anonymous = anonymous;
  // Anonymous mode sets the flag and also empties both keys, so the configuration holds nothing to
  // sign with.
  if (anonymous) {
    bc.access_key.clear();
    bc.secret_key.clear();
  } else {
    bc.secret_key = "secret/with+chars";
  }
  return std::make_unique<S3Transport>(bc);
}

// Reads a closed range header and returns its first and last byte, both inclusive:
// "bytes=1048576-8388607" gives {1048576, 8388607}. An open end such as "bytes=5-" makes stoull
// throw, so both numbers must be present.
std::pair<std::uint64_t, std::uint64_t> parse_range(const std::string& h) {
  auto dash = h.find('-');
  // "bytes=" is six characters long, so the first number starts at index 6.
  return {std::stoull(h.substr(6, dash - 6)), std::stoull(h.substr(dash + 1))};
}

// Builds an honest 206 answer for an inclusive range. Content-Range repeats last as given while
// substr stops at the end of the object, so the two agree only if last lies inside it.
ScriptedResponse ranged(const std::string& object, std::uint64_t first, std::uint64_t last) {
  ScriptedResponse r;
  r.status = 206;
  // Both ends count, hence the + 1: 0 to 8388607 is 8388608 bytes.
  r.body = object.substr(first, last - first + 1);
  r.headers = {{"Content-Range",
                "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(object.size())}};
  return r;
}

std::size_t count(const std::vector<ScriptedRequest>& reqs, const std::string& method) {
  std::size_t n = 0;
  // The comparison adds 0 or 1, so n ends as the number of requests with that method.
  for (const auto& r : reqs) n += r.method == method;
  return n;
}

// Runs one download per server behaviour and checks three things together: the result or error
// text, what the target file holds afterwards, and how many GETs were needed.
TEST(S3Scripted, RangeAnswersMustHoldExactlyTheBytesThatFollow) {
  // 20 MiB makes three ranges of 8, 8 and 4 MiB, which is why the honest server sees three GETs.
  const std::string object = scripted_pattern(20u << 20);
  const std::uint64_t M = 1u << 20;
  enum class Mode { Honest, WholeAtFirst, WholeLater, CutBody, CappedRanges, WrongStart, EmptyBody, NoContentRange };
  struct Case {
    const char* what;
    Mode mode;
    const char* error;  // part of the error text, or nullptr for success
    // Inclusive bounds on the GET count; they differ only where ranges in flight together make the
    // number depend on timing.
    std::size_t min_gets, max_gets;
  };
  const Case cases[] = {
      {"honest server", Mode::Honest, nullptr, 3, 3},
      // The whole object for the first range streams to the file and serves
      // for every range.
      {"whole object for the first range", Mode::WholeAtFirst, nullptr, 1, 1},
      // Refused at its first bytes, never written over a range; the two later
      // ranges are in flight together, so the second may or may not be sent.
      {"whole object for a later range", Mode::WholeLater, "and sent the whole object", 2, 3},
      {"body shorter than its Content-Range", Mode::CutBody, "with bytes 0-8388607/20971520 and 1000 bytes", 1, 1},
      {"server that sends 1 MiB ranges", Mode::CappedRanges, nullptr, 20, 20},
      {"range starting elsewhere", Mode::WrongStart, "with bytes 1-8388608/20971520", 1, 1},
      {"empty range", Mode::EmptyBody, "S3 returned an empty range", 1, 1},
      {"206 without Content-Range", Mode::NoContentRange, "without a usable Content-Range", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpServer server([&](const ScriptedRequest& req) {
      ScriptedResponse r;
      if (req.method == "HEAD") {
        r.head_length = object.size();
        return r;
      }
      // A request that names no range gets the whole object with the default status.
      if (!req.header("range")) {
        r.body = object;
        return r;
      }
      auto [first, last] = parse_range(req.header("range").value());
      switch (c.mode) {
        case Mode::Honest: return ranged(object, first, last);
        case Mode::WholeAtFirst: r.body = object; return r;
        case Mode::WholeLater:
          // Only the range at offset 0 is answered properly, so the refusal has to come after good
          // bytes have already been received.
          if (first == 0) return ranged(object, first, last);
          r.body = object;
          return r;
        case Mode::CutBody:
          r = ranged(object, first, last);
          // Only the body shrinks; Content-Range still promises bytes 0-8388607, and that mismatch
          // is what must be noticed.
          r.body.resize(1000);
          return r;
        // Cuts each answer to at most 1 MiB while its Content-Range stays truthful: a request for
        // 0-8388607 gets 0-1048575. The rest has to be asked for again, so 20 MiB takes 20 GETs.
        case Mode::CappedRanges: return ranged(object, first, std::min(last, first + M - 1));
        // Body and Content-Range agree with each other but are one byte off the request: 0-8388607
        // is answered as 1-8388608.
        case Mode::WrongStart: return ranged(object, first + 1, last + 1);
        case Mode::EmptyBody:
          r = ranged(object, first, last);
          r.body.clear();
          return r;
        case Mode::NoContentRange:
          r = ranged(object, first, last);
          // Content-Range is the only header ranged sets, so clearing them all leaves a bare 206
          // with a correct body.
          r.headers.clear();
          return r;
      }
      return r;
    });
    test::TempDir dir;
    test::write_file(dir / "out", "old content");
    auto t = transport_for(server);
    auto got = t->download("/obj", (dir / "out").string(), [](auto, auto) { return true; });
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), ErrorKind::Protocol);
      EXPECT_NE(got.error().payload().find(c.error), std::string::npos) << got.error().payload();
    } else {
      ASSERT_TRUE(got.ok()) << format_core_error(got.error());
      EXPECT_EQ(*got, object.size());
      // EXPECT_TRUE on the comparison avoids dumping 20 MiB of binary data when it fails.
      EXPECT_TRUE(test::read_file(dir / "out") == object);
    }
    if (c.error) {
      EXPECT_EQ(test::read_file(dir / "out"), "old content") << "a refused range, first or later, keeps the old file";
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary is left";
    }
    auto reqs = server.requests();
    EXPECT_GE(count(reqs, "GET"), c.min_gets);
    EXPECT_LE(count(reqs, "GET"), c.max_gets);
    if (c.mode == Mode::CappedRanges) {
      // The first range is finished alone: its rest is asked for next.
      EXPECT_EQ(reqs[2].header("range"), "bytes=1048576-8388607");
    }
  }
}

// When HEAD gives no length that can be relied on, a GET without a Range header must fetch
// everything, and the old file may be replaced only once that GET has been accepted.
TEST(S3Scripted, DownloadWithoutAUsableLengthFetchesTheWholeObjectOnceAccepted) {
  struct Case {
    const char* what;
    int head_status;
    bool head_length;
    int get_status;
  };
  const Case cases[] = {
      {"HEAD refused", 403, true, 200},
      {"HEAD without Content-Length", 200, false, 200},
      {"HEAD refused and GET refused", 404, true, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpServer server([&](const ScriptedRequest& req) {
      ScriptedResponse r;
      if (req.method == "HEAD") {
        r.status = c.head_status;
        // The length is sent with refused HEADs too, so those cases show that a length on an error
        // answer does not lead to ranged requests.
        if (c.head_length) r.head_length = 5;
        return r;
      }
      // This has to be an EXPECT: the ASSERT macros return void and the handler returns a
      // response.
      EXPECT_FALSE(req.header("range"));
      r.status = c.get_status;
      r.body = c.get_status == 200 ? "whole" : "<Error><Code>NoSuchKey</Code></Error>";
      return r;
    });
    test::TempDir dir;
    test::write_file(dir / "out", "old content");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    auto got = transport_for(server)->download("/obj", (dir / "out").string(), [&](auto d, auto t) {
      calls.emplace_back(d, t);
      return true;
    });
    if (c.get_status == 200) {
      ASSERT_TRUE(got.ok()) << format_core_error(got.error());
      EXPECT_EQ(*got, 5u);
      EXPECT_EQ(test::read_file(dir / "out"), "whole");
      // Progress is reported exactly once here, with the 5 received bytes as both the amount done
      // and the total.
      EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 5}}));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(format_core_error(got.error()),
                "protocol error: Got HTTP 404 with content '<Error><Code>NoSuchKey</Code></Error>'");
      EXPECT_EQ(test::read_file(dir / "out"), "old content");
    }
  }
}

// A minimal multipart peer whose answer to one step is scripted.
struct MultipartScript {
  // Names the one step that goes wrong. The two Undecodable and ErrorDocument steps answer with
  // the default status and a bad body, the others with an HTTP error.
  enum Step { None, CreateRefused, CreateUndecodable, PartFails, CompleteRefused, CompleteErrorDocument };
  Step step = None;
  // Tells the steps apart by method and query parameter: POST with uploads starts the upload, PUT
  // with partNumber carries a part, POST with uploadId completes it and DELETE aborts it. The
  // answer depends on nothing but the request and step, so a repeated request meets the same
  // failure again.
  ScriptedResponse operator()(const ScriptedRequest& req) const {
    ScriptedResponse r;
    if (req.method == "POST" && req.param("uploads")) {
      // The comma joins both assignments into one statement, so status and body are set together
      // under the if without braces.
      if (step == CreateRefused) r.status = 403, r.body = "<Error><Code>AccessDenied</Code></Error>";
      else if (step == CreateUndecodable) r.body = "<InitiateMultipartUploadResult><Bucket>";
      else r.body = "<InitiateMultipartUploadResult><UploadId>UP-1</UploadId></InitiateMultipartUploadResult>";
    } else if (req.method == "PUT" && req.param("partNumber")) {
      // Only part 2 fails. Other parts get an ETag made from their number, such as "etag-1" in
      // quotes, which lets the completion body be checked exactly.
      if (step == PartFails && req.param("partNumber") == "2") r.status = 500, r.body = "part failed";
      else r.headers = {{"ETag", "\"etag-" + *req.param("partNumber") + "\""}};
    } else if (req.method == "POST" && req.param("uploadId")) {
      if (step == CompleteRefused) r.status = 400, r.body = "<Error><Code>InvalidPart</Code></Error>";
      else if (step == CompleteErrorDocument)
        r.body =
            "<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code><Message>We encountered an internal "
            "error.</Message></Error>";
      else r.body = "<CompleteMultipartUploadResult/>";
    } else if (req.method == "DELETE") {
      r.status = 204;
    }
    return r;
  }
};

// Compares the requests of each upload with the expected sequence. An HTTP refusal is tried twice,
// while a success status with a bad body is not repeated. An abort follows only if initiation gave
// an upload id, since without one there is nothing to abort.
TEST(S3Scripted, MultipartUploadThatDoesNotCompleteIsAborted) {
  struct Case {
    const char* what;
    MultipartScript::Step step;
    const char* error;
    std::vector<std::string> sequence;  // method and the request's sub-resource
  };
  const Case cases[] = {
      {"completed", MultipartScript::None, nullptr, {"POST uploads", "PUT 1", "PUT 2", "POST complete"}},
      {"initiation refused", MultipartScript::CreateRefused, "Got HTTP 403", {"POST uploads", "POST uploads"}},
      {"initiation undecodable", MultipartScript::CreateUndecodable, "no UploadId", {"POST uploads"}},
      {"part refused twice",
       MultipartScript::PartFails,
       "Got HTTP 500 with content 'part failed'",
       {"POST uploads", "PUT 1", "PUT 2", "PUT 2", "DELETE abort"}},
      {"completion refused twice",
       MultipartScript::CompleteRefused,
       "InvalidPart",
       {"POST uploads", "PUT 1", "PUT 2", "POST complete", "POST complete", "DELETE abort"}},
      {"completion answering 200 with an error",
       MultipartScript::CompleteErrorDocument,
       "CompleteMultipartUpload failed: S3 answered 200 with the error InternalError: We encountered an internal "
       "error.",
       {"POST uploads", "PUT 1", "PUT 2", "POST complete", "DELETE abort"}},
  };
  test::TempDir dir;
  // One byte past the part size gives the smallest upload with two parts: a full one and one of a
  // single byte.
  test::write_file(dir / "f", scripted_pattern(kS3PartSize + 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpServer server(MultipartScript{c.step});
    auto got = transport_for(server)->upload_no_progress((dir / "f").string(), "/dir/big.bin");
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), ErrorKind::Protocol);
      EXPECT_NE(got.error().payload().find(c.error), std::string::npos) << got.error().payload();
    } else {
      ASSERT_TRUE(got.ok()) << format_core_error(got.error());
      EXPECT_EQ(*got, kS3PartSize + 1);
    }
    std::vector<std::string> seq;
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.path, "/bkt/dir/big.bin");
      // Rebuilds the labels used in the sequence column. The order of the tests matters: a POST
      // without uploads is taken as the completion, and whatever is left over is labelled as the
      // abort.
      if (r.param("uploads")) seq.push_back(r.method + " uploads");
      else if (r.param("partNumber")) seq.push_back(r.method + " " + *r.param("partNumber"));
      else if (r.method == "POST") seq.push_back("POST complete");
      else seq.push_back(r.method + " abort");
      if (r.method == "PUT") {
        EXPECT_EQ(r.header("content-type"), "application/octet-stream");
        EXPECT_EQ(r.param("uploadId"), "UP-1");
        EXPECT_EQ(r.body.size(), r.param("partNumber") == "1" ? kS3PartSize : 1u);
      }
      if (seq.back() == "POST complete") {
        // Parts are listed by ascending number, whatever order they arrived in, and the ETags go
        // back with their quotes exactly as the server gave them.
        EXPECT_EQ(r.body,
                  "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"etag-1\"</ETag></Part>"
                  "<Part><PartNumber>2</PartNumber><ETag>\"etag-2\"</ETag></Part></CompleteMultipartUpload>");
      }
    }
    // Parts go in flight together: their order among themselves is free.
    ASSERT_FALSE(seq.empty());
    // Only the ends have a fixed place: initiation comes first, and the completion or abort comes
    // after all parts.
    EXPECT_EQ(seq.front(), c.sequence.front());
    EXPECT_EQ(seq.back(), c.sequence.back());
    // Takes its argument by value, so seq and the expected list keep their own order.
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    // A failing upload stops the parts still under way: one that was still
    // being sent when the upload gave up may never have reached the server.
    std::vector<std::string> expected = c.sequence;
    const auto part_one = std::find(expected.begin(), expected.end(), "PUT 1");
    // "PUT 1" is dropped from the expectation only if the case fails and the server did not see
    // it; a successful upload must still show both parts.
    if (c.error && part_one != expected.end() && std::find(seq.begin(), seq.end(), "PUT 1") == seq.end())
      expected.erase(part_one);
    // Sorting keeps duplicates, so a retry that is absent or one too many still shows as a
    // difference.
    EXPECT_EQ(sorted(seq), sorted(expected));
  }
}

// A rename is a copy followed by a delete of the source. The delete may be sent only after the
// copy's status and its body have both been found good, otherwise the sole copy of the object
// would be lost.
TEST(S3Scripted, RenameDeletesNothingWhenTheCopyFails) {
  struct Case {
    const char* what;
    int status;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"copied", 200, "<CopyObjectResult><ETag>\"x\"</ETag></CopyObjectResult>", nullptr},
      {"200 with an error document", 200, "<Error><Code>SlowDown</Code><Message>Reduce your rate</Message></Error>",
       "CopyObject failed: S3 answered 200 with the error SlowDown: Reduce your rate"},
      {"refused", 403, "<Error><Code>AccessDenied</Code></Error>", "Got HTTP 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpServer server([&](const ScriptedRequest& req) {
      ScriptedResponse r;
      // PUT is the copy and gets the scripted answer; the delete would succeed if it were sent, so
      // it cannot hide a wrong order.
      if (req.method == "PUT") r.status = c.status, r.body = c.body;
      else r.status = 204;
      return r;
    });
    auto st = transport_for(server)->rename("/src dir/a b+c%41.txt", "/dst.txt");
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].path, "/bkt/dst.txt");
    // The source is percent-encoded once with its slashes kept. The literal %41 in the name
    // becomes %2541; sent as it is, it would be decoded to "A" and name another object.
    EXPECT_EQ(reqs[0].header("x-amz-copy-source"), "bkt/src%20dir/a%20b%2Bc%2541.txt");
    if (c.error) {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().payload().find(c.error), std::string::npos) << st.error().payload();
      // The source must survive both an HTTP refusal and an error document under status 200.
      EXPECT_EQ(count(reqs, "DELETE"), 0u);
    } else {
      ASSERT_TRUE(st.ok()) << format_core_error(st.error());
      ASSERT_EQ(count(reqs, "DELETE"), 1u);
      // The delete is the last request and names the source with the same encoding as the copy
      // header.
      EXPECT_EQ(reqs.back().path, "/bkt/src%20dir/a%20b%2Bc%2541.txt");
    }
  }
}

// A key is UTF-8: a local name that is not has no key that is its name, so
// every operation that would name one is refused before a request leaves,
// never sent under another name.
TEST(S3Scripted, AKeyThatIsNotUtf8IsRefusedAndNothingIsSent) {
  ScriptedHttpServer server([](const ScriptedRequest&) { return ScriptedResponse{}; });
  auto t = transport_for(server);
  test::TempDir dir;
  // The file really exists under this name, so the upload cannot fail merely because there is
  // nothing to read.
  test::write_file(dir / "bad\xff", "x");
  const std::string bad = "/up/bad\xff";
  // The rename has a valid source, so its refusal must come from the target name.
  const Status calls[] = {
      [&] {
        auto r = t->upload((dir / "bad\xff").string(), bad, [](std::uint64_t, std::uint64_t) { return true; });
        return r ? ok_status() : Status(std::move(r).error());
      }(),
      t->mkdir("/d\xfe"),
      t->rename("/ok.txt", bad),
      t->remove_file(bad),
  };
  for (const Status& st : calls) {
    ASSERT_FALSE(st.ok());
    EXPECT_NE(format_core_error(st.error()).find("isn't valid UTF-8, which an S3 key must be"), std::string::npos)
        << format_core_error(st.error());
  }
  // A listing returns another result type than the calls above, so it is checked apart from the
  // array.
  auto listed = t->list("/d\xfe");
  EXPECT_FALSE(listed.ok());
  // Checked after all five calls, so it covers each of them.
  EXPECT_TRUE(server.requests().empty());
}

// Uses mkdir, a single PUT, to count attempts. With 0 failures one request is enough, with 1 the
// second attempt succeeds, and with 2 or 5 the operation gives up after the second.
TEST(S3Scripted, AFailedRequestIsSentOnceMoreAndNoMore) {
  for (int failures : {0, 1, 2, 5}) {
    SCOPED_TRACE(failures);
    // Guards seen, since the handler may be called from the server's own threads.
    std::mutex m;
    int seen = 0;
    ScriptedHttpServer server([&](const ScriptedRequest&) {
      std::lock_guard lock(m);
      ScriptedResponse r;
      // seen is already incremented when the body is built, so the first refusal reads "attempt
      // 1".
      if (seen++ < failures) r.status = 503, r.body = "attempt " + std::to_string(seen);
      return r;
    });
    auto st = transport_for(server)->mkdir("/photos/2024");
    auto reqs = server.requests();
    EXPECT_EQ(reqs.size(), failures == 0 ? 1u : 2u);
    if (failures < 2) {
      EXPECT_TRUE(st.ok());
    } else {
      ASSERT_FALSE(st.ok());
      // The error reports the answer to the last attempt, not to the first.
      EXPECT_EQ(format_core_error(st.error()), "protocol error: Got HTTP 503 with content 'attempt 2'");
    }
    for (const auto& r : reqs) {
      EXPECT_EQ(r.method, "PUT");
      // A folder is stored as an empty object whose key ends in a slash, which is added to the
      // path given.
      EXPECT_EQ(r.path, "/bkt/photos/2024/");
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    }
  }
  // The folder removal reports success whatever the server says.
  ScriptedHttpServer refusing([](const ScriptedRequest&) { return ScriptedResponse{403, {}, "no", {}, {}}; });
  EXPECT_TRUE(transport_for(refusing)->remove_dir("/photos").ok());
  // The same refusal does fail a file removal, so the success above belongs to remove_dir and not
  // to the server's answer.
  EXPECT_FALSE(transport_for(refusing)->remove_file("/photos/a").ok());
}

// Builds one listing page with folders ahead of objects. An empty token makes it the last page;
// any other marks it truncated and names the next. Nothing is escaped here, so arguments must
// already be valid XML text.
std::string page(const std::string& prefixes, const std::string& contents, const std::string& token) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
         "<Name>bkt</Name>" +
         prefixes + contents +
         (token.empty()
              ? "<IsTruncated>false</IsTruncated>"
              : "<IsTruncated>true</IsTruncated><NextContinuationToken>" + token + "</NextContinuationToken>") +
         "</ListBucketResult>";
}
std::string cp(const std::string& p) { return "<CommonPrefixes><Prefix>" + p + "</Prefix></CommonPrefixes>"; }
// The defaults give an ordinary object of 3 bytes with a valid date; tests override size or when
// to probe the parsing.
std::string obj(const std::string& k, const std::string& size = "3",
                const std::string& when = "2024-05-01T12:34:56.000Z") {
  return "<Contents><Key>" + k + "</Key><LastModified>" + when + "</LastModified><ETag>\"e\"</ETag><Size>" + size +
         "</Size></Contents>";
}

// Two pages mix usable names with ones that would be empty, point outside the folder or lie deeper
// than one level. Only direct children may be returned, and the rest must be counted.
TEST(S3Scripted, ListingKeepsPageOrderAndLeavesOutNamesThatLeaveTheFolder) {
  ScriptedHttpServer server([](const ScriptedRequest& req) {
    ScriptedResponse r;
    // Having no token marks the first request; the second page then ends the listing with an empty
    // token.
    if (!req.param("continuation-token"))
      r.body = page(cp("photos/z/") + cp("photos//") + cp("photos/../") + cp("photos/./"),
                    obj("photos/") + obj("photos/a.jpg") + obj("photos/..") + obj("photos/deep/x.jpg") +
                        obj("photos/bad-date", "0", "yesterday"),
                    "tok 1+");
    else r.body = page(cp("photos/y/"), obj("photos/b.jpg", "18446744073709551615"), "");
    return r;
  });
  auto t = transport_for(server);
  auto listing = t->list("/photos/");
  ASSERT_TRUE(listing.ok()) << format_core_error(listing.error());
  std::vector<std::string> names;
  for (const auto& e : *listing) names.push_back((e.is_dir ? "d:" : "f:") + e.name);
  // Within a page folders come before files, and pages follow one another without an overall sort,
  // so d:y from page two stands after the files of page one.
  EXPECT_EQ(names, (std::vector<std::string>{"d:z", "f:a.jpg", "f:bad-date", "d:y", "f:b.jpg"}));
  // Left out and counted (so a mirror can refuse to delete): three prefixes,
  // ".." and the deeper key; the folder's own marker is no entry.
  EXPECT_EQ(t->last_list_unusable(), 5u);
  // 2024-05-01T12:34:56Z in seconds since 1970: midnight of that day is 1714521600, plus 45296 for
  // the time.
  EXPECT_EQ((*listing)[1].mtime, 1714566896);
  // A date that cannot be parsed leaves the time unset but keeps the entry.
  EXPECT_EQ((*listing)[2].mtime, std::nullopt);
  // The largest 64-bit unsigned value has to come through without overflow or a detour through a
  // signed type.
  EXPECT_EQ((*listing)[4].size, 18446744073709551615ull);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/bkt/");
  EXPECT_EQ(reqs[0].query, "delimiter=%2F&list-type=2&prefix=photos%2F");
  // The token is opaque and may hold reserved characters: the space must go out as %20 and the
  // plus as %2B, since a bare plus may be read as a space.
  EXPECT_EQ(reqs[1].param("continuation-token"), "tok%201%2B");
}

// A listing that breaks off must not pass for a complete one: a caller comparing folders would
// take the absent names for deleted. Pages already received are therefore not returned as a
// success.
TEST(S3Scripted, ListingFailsWholeOnAFailingPageOrUndecodableAnswer) {
  struct Case {
    const char* what;
    int failing_page;  // 1-based; its answer is refused both times
    bool garbage;
    const char* error;
  };
  const Case cases[] = {
      {"third page refused", 3, false, "Got HTTP 500 with content 'page down'"},
      {"second page undecodable", 2, true, "cannot decode the listing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpServer server([&](const ScriptedRequest& req) {
      ScriptedResponse r;
      auto token = req.param("continuation-token");
      // Tokens are plain page numbers: no token means page 1, and page n hands out n + 1.
      int n = token ? std::stoi(*token) : 1;
      if (n == c.failing_page) {
        // The XML stops inside an open element, so it cannot be parsed although the status is a
        // success.
        if (c.garbage) r.body = "<ListBucketResult><Contents><Key>x</Key>";
        else r.status = 500, r.body = "page down";
        return r;
      }
      // Each good page claims that another follows, so this listing can end only at the failing
      // page.
      r.body = page(cp("p" + std::to_string(n) + "/"), obj("f" + std::to_string(n)), std::to_string(n + 1));
      return r;
    });
    auto listing = transport_for(server)->list("/");
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error().kind(), ErrorKind::Protocol);
    EXPECT_NE(listing.error().payload().find(c.error), std::string::npos) << listing.error().payload();
  }
}

// A page cut off (IsTruncated) must say where the next one starts: the
// ListObjectsV2 form by its continuation token, the older form (servers
// that ignore list-type=2) by NextMarker or, without it, its last name.
TEST(S3Scripted, TruncatedListingPagesGoOnFromTheirMarkerOrFail) {
  // Shared start of the hand-written pages; unlike page(), it leaves each case free to choose the
  // elements that tell the two listing forms apart.
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>bkt</Name>";
  struct Case {
    const char* what;
    std::string first;   // the first page
    std::string marker;  // the marker the second request must carry; empty: the listing fails
    const char* error;
  };
  const Case cases[] = {
      {"V2 cut off without a continuation token",
       head + "<Prefix>photos/</Prefix><KeyCount>1</KeyCount>" + obj("photos/a.jpg") +
           "<IsTruncated>true</IsTruncated></ListBucketResult>",
       "", "gives no continuation token"},
      {"V1 with NextMarker",
       head + "<Prefix>photos/</Prefix><Marker></Marker>" + obj("photos/a.jpg") + cp("photos/m/") +
           "<IsTruncated>true</IsTruncated><NextMarker>photos/m/</NextMarker></ListBucketResult>",
       "photos%2Fm%2F", nullptr},
      {"V1 without NextMarker: the last name of the page",
       head + "<Prefix>photos/</Prefix><Marker></Marker>" + cp("photos/m/") + obj("photos/a.jpg") +
           "<IsTruncated>true</IsTruncated></ListBucketResult>",
       "photos%2Fm%2F", nullptr},
      {"V1 cut off with nothing on the page",
       head + "<Prefix>photos/</Prefix><Marker></Marker><IsTruncated>true</IsTruncated></ListBucketResult>", "",
       "names none to go on from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpServer server([&](const ScriptedRequest& req) {
      ScriptedResponse r;
      // A request without a marker gets the case's first page; one with a marker gets a final page
      // that echoes it back.
      if (!req.param("marker")) r.body = c.first;
      else
        r.body = head + "<Prefix>photos/</Prefix><Marker>" + *req.param("marker") + "</Marker>" + obj("photos/z.jpg") +
                 "<IsTruncated>false</IsTruncated></ListBucketResult>";
      return r;
    });
    auto listing = transport_for(server)->list("/photos");
    if (c.marker.empty()) {
      ASSERT_FALSE(listing.ok());
      EXPECT_EQ(listing.error().kind(), ErrorKind::Protocol);
      EXPECT_NE(listing.error().payload().find(c.error), std::string::npos) << listing.error().payload();
      // The failure comes from the page's content, so the request is neither repeated nor followed
      // by another.
      EXPECT_EQ(server.requests().size(), 1u);
      continue;
    }
    ASSERT_TRUE(listing.ok()) << format_core_error(listing.error());
    std::vector<std::string> names;
    for (const auto& e : *listing) names.push_back(e.name);
    // Both V1 cases give the same names although their pages order the elements differently:
    // folders are put before files within a page.
    EXPECT_EQ(names, (std::vector<std::string>{"m", "a.jpg", "z.jpg"}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Without NextMarker the marker is photos/m/, the greatest name on the page, even though a.jpg
    // stands after it in the XML. Going on from a.jpg would list m a second time.
    EXPECT_EQ(reqs[1].param("marker"), c.marker);
  }
}

// Sends one signed and one anonymous delete to a server that refuses both, then checks the error
// text and the headers of the recorded requests.
TEST(S3Scripted, SignedAndAnonymousRequestsAndRefusalTexts) {
  ScriptedHttpServer server([](const ScriptedRequest&) {
    ScriptedResponse r;
    r.status = 403;
    r.body =
        "<Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>AKTEST</AWSAccessKeyId>"
        "<StringToSign>AWS4-HMAC-SHA256\n20240501T000000Z\n20240501/us-east-1/s3/aws4_request\nabc</StringToSign>"
        "<SignatureProvided>deadbeef</SignatureProvided><CanonicalRequest>GET\n/bkt/</CanonicalRequest>"
        "<RequestId>r1</RequestId></Error>";
    return r;
  });
  auto st = transport_for(server)->remove_file("/a/../b");
  ASSERT_FALSE(st.ok());
  // The access key id, string to sign, signature and canonical request are cut from the reported
  // text, while the error code and request id stay for diagnosis.
  EXPECT_EQ(format_core_error(st.error()),
            "protocol error: Got HTTP 403 with content '<Error><Code>SignatureDoesNotMatch</Code>"
            "<RequestId>r1</RequestId></Error>'");
  (void)transport_for(server, true)->remove_file("/a");
  auto reqs = server.requests();
  // Two deletes with two attempts each: indexes 0 and 1 are signed, 2 and 3 anonymous.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].path, "/bkt/a/../b") << "keys are sent as they are, never normalised";
  auto auth = reqs[0].header("authorization").value_or("");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(auth.rfind("AWS4-HMAC-SHA256 Credential=AKTEST/", 0), 0u) << auth;
  // The comma after x-amz-date closes the list, so no further header may be signed.
  EXPECT_NE(auth.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"), std::string::npos) << auth;
  // A delete has no body, so the payload hash is that of empty input.
  EXPECT_EQ(reqs[0].header("x-amz-content-sha256"), s3::kEmptyPayloadSha256);
  // The host header is part of the signature, so it must carry the port the client really connects
  // to.
  for (const auto& r : reqs) EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_FALSE(reqs[2].header("authorization")) << "anonymous requests go unsigned";
  EXPECT_FALSE(reqs[2].header("x-amz-date"));
}

}  // namespace
}  // namespace wendrel
