// The S3 back end against a real S3 server: Ceph radosgw on 127.0.0.1, which
// checks every signature strictly and does multipart uploads and copies.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/error.h"
#include "ops/tree_remove.h"
#include "s3/bucket.h"
#include "s3/connect_s3.h"
#include "s3/s3_config.h"
#include "s3/s3_transport.h"
#include "support/file_bytes.h"
#include "support/s3_server.h"
#include "support/temp_dir.h"

namespace wendrel {
namespace {

using test::shared_s3_server;

// Gives each caller a bucket of its own, so listings and unfinished uploads of one test can't show
// up in another. The process id separates runs and the counter separates calls within a run.
std::string fresh_bucket(bool public_read = false) {
  static std::atomic<int> counter{0};
  std::string name = "wen-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  shared_s3_server().make_bucket(name, public_read);
  return name;
}

// An empty user and secret lead to unsigned requests, which the public bucket test relies on.
ConnectConfig config_for(const std::string& bucket, std::string user, std::string secret) {
  ConnectConfig c;
  c.protocol = ProtocolKind::S3;
  // A bare host that already names its port is used as it is.
  c.host = "127.0.0.1:" + std::to_string(shared_s3_server().port());
  c.port = 443;  // ignored: the host names its port
  c.user = std::move(user);
  c.credential = credential::Password{std::move(secret)};
  c.bucket = bucket;
  return c;
}

// Throws when the connection can't be set up, so callers can use the result without a check; the
// test framework reports the exception as a failure.
std::unique_ptr<Transport> open_bucket(const std::string& bucket) {
  auto t = connect_s3(config_for(bucket, shared_s3_server().access_key(), shared_s3_server().secret_key()));
  if (!t.ok()) throw std::runtime_error(format_core_error(t.error()));
  return std::move(t).value();
}

using test::random_bytes;

// Sorted, so the comparisons don't depend on the order in which the server lists.
std::vector<std::string> names_of(const std::vector<FileEntry>& entries, bool dirs) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.is_dir == dirs) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// Unfinished multipart uploads left in a bucket.
std::string open_multipart_uploads(const std::string& bucket) {
  s3::BucketConfig bc;
  bc.bucket = bucket;
  bc.region = "us-east-1";
  bc.endpoint = shared_s3_server().endpoint();
  bc.path_style = true;
  bc.access_key = shared_s3_server().access_key();
  bc.secret_key = shared_s3_server().secret_key();
  s3::Bucket b(bc);
  auto r = b.request("GET", "", {{"uploads", ""}}, {}, nullptr, true);
  // The error comes back as text, so a request that failed can't pass for an empty list of
  // uploads.
  if (!r.ok()) return "error: " + r.error().payload();
  std::string out;
  // 5 is the length of "<Key>", so the key runs from pos + 5 to the closing tag. In "<Key>a</Key>"
  // that tag is at 6, which gives a length of 6 - 0 - 5 = 1.
  for (size_t pos = 0; (pos = r->body.find("<Key>", pos)) != std::string::npos; pos += 5)
    out += r->body.substr(pos + 5, r->body.find("</Key>", pos) - pos - 5) + ";";
  return out;
}

// Records the progress calls and can ask for a cancel. With stop_after 3 the first two calls
// return true and the third returns false; -1 lets the transfer run to its end. The callback holds
// this object's address, so the object must outlive the transfer and stay where it is.
struct Progress {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  int stop_after = -1;
  ProgressFn fn() {
    return [this](std::uint64_t done, std::uint64_t total) {
      calls.emplace_back(done, total);
      return stop_after < 0 || static_cast<int>(calls.size()) < stop_after;
    };
  }
};

// S3 gives at most 1000 keys in one answer, so 1100 files force the listing to ask for further
// pages. Of the two folders, sub exists just through the object below it and marked just through
// its marker; both must appear once.
TEST(RadosGw, ListingPagesPastAThousandKeysWithFoldersAndFiles) {
  auto bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  test::TempDir dir;
  test::write_file(dir / "one", "x");
  const std::string src = (dir / "one").string();
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(t->upload_no_progress(src, "/many/f" + std::to_string(i)).ok()) << i;
  ASSERT_TRUE(t->upload_no_progress(src, "/many/sub/deep").ok());
  ASSERT_TRUE(t->mkdir("/many/marked").ok());

  auto entries = t->list("/many");
  ASSERT_TRUE(entries.ok()) << format_core_error(entries.error());
  EXPECT_EQ(names_of(*entries, false).size(), 1100u);
  EXPECT_EQ(names_of(*entries, true), (std::vector<std::string>{"marked", "sub"}));
  for (const auto& e : *entries) {
    if (e.is_dir) {
      // Folder entries carry no size or date, even when a marker object stands behind them.
      EXPECT_EQ(e.size, 0u);
      EXPECT_FALSE(e.mtime);
    } else {
      EXPECT_EQ(e.size, 1u);
      EXPECT_TRUE(e.mtime);
    }
  }
  // A missing leading slash and an extra trailing one name the same folder.
  auto same = t->list("many/");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->size(), entries->size());
  auto root = t->list("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(names_of(*root, true), std::vector<std::string>{"many"});
  auto marked = t->list("/many/marked");
  ASSERT_TRUE(marked.ok());
  EXPECT_TRUE(marked->empty()) << "a folder marker is not listed";
}

// The sizes lie around the part size: a file of exactly one part goes in one piece, one byte more
// makes two. An empty file still reports one call on upload and none on download, since it has no
// range to fetch.
TEST(RadosGw, TransfersAreByteIdenticalInOnePutAndInParts) {
  auto bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  test::TempDir dir;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t up_calls, down_calls;  // progress calls: one per part or range
  };
  // Forty MiB makes five pieces because a part is 8 MiB. With another part size the counts in the
  // table would have to change.
  const std::uint64_t M8 = kS3PartSize, M40 = 40ull << 20;
  const Case cases[] = {
      {"empty", 0, 1, 0},       {"small", 1000, 1, 1}, {"exactly one part", M8, 1, 1}, {"one byte over", M8 + 1, 2, 2},
      {"forty MiB", M40, 5, 5},
  };
  // Parts and ranges in flight together end in any order: the counts summed
  // over them rise to the whole size, in no more steps than there are pieces.
  auto expect_steps = [](const Progress& p, std::uint64_t size, std::size_t most, bool exact) {
    if (exact) {
      EXPECT_EQ(p.calls.size(), most);
    } else {
      EXPECT_LE(p.calls.size(), most);
    }
    // The total stays the same in each call and the count rises strictly, so no call may repeat or
    // go back.
    for (std::size_t i = 0; i < p.calls.size(); ++i) {
      EXPECT_EQ(p.calls[i].second, size);
      if (i > 0) {
        EXPECT_GT(p.calls[i].first, p.calls[i - 1].first);
      }
    }
    // The empty download makes no calls, so there is no last one to look at.
    if (!p.calls.empty()) {
      EXPECT_EQ(p.calls.back().first, size);
    }
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new seed for each case gives new content, so a file left in "down" by the case before
    // can't pass the comparison.
    const std::string content = random_bytes(c.size, seed++);
    test::write_file(dir / "up", content);
    Progress up;
    auto sent = t->upload((dir / "up").string(), std::string("/data/") + c.name, up.fn());
    ASSERT_TRUE(sent.ok()) << format_core_error(sent.error());
    EXPECT_EQ(*sent, c.size);
    expect_steps(up, c.size, c.up_calls, true);
    Progress down;
    auto got = t->download(std::string("/data/") + c.name, (dir / "down").string(), down.fn());
    ASSERT_TRUE(got.ok()) << format_core_error(got.error());
    EXPECT_EQ(*got, c.size);
    // The number of calls is exact up to one byte over a part. Of the forty MiB, several ranges
    // may be reported in one call, so five is the upper bound.
    expect_steps(down, c.size, c.down_calls, c.size <= kS3PartSize + 1);
    EXPECT_TRUE(test::read_file(dir / "down") == content) << "downloaded bytes differ";
  }
  // Also covers the uploads that succeeded: a completed one must no longer be listed as open.
  EXPECT_EQ(open_multipart_uploads(bucket), "");
}

TEST(RadosGw, CancelledMultipartUploadIsAbortedAndCreatesNoObject) {
  auto bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  test::TempDir dir;
  test::write_file(dir / "big", random_bytes(20u << 20, 7));
  // 20 MiB makes three parts of 8, 8 and 4 MiB. Stopping at call 1 cancels with parts still to
  // come; stopping at call 3 cancels when all the bytes are sent but the upload is not yet
  // completed, and must still leave no object.
  for (int stop_after : {1, 3}) {
    Progress p;
    p.stop_after = stop_after;
    auto r = t->upload((dir / "big").string(), "/big.bin", p.fn());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
    // No further progress is reported after the callback has returned false.
    EXPECT_EQ(p.calls.size(), static_cast<size_t>(stop_after));
  }
  auto listing = t->list("/");
  ASSERT_TRUE(listing.ok());
  EXPECT_TRUE(listing->empty());
  EXPECT_EQ(open_multipart_uploads(bucket), "");
}

// The target exists beforehand because the danger is in opening it too early: a download that
// truncated it before the first good answer would leave it empty.
TEST(RadosGw, FailedDownloadLeavesAnExistingLocalFileWhole) {
  auto bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  test::TempDir dir;
  test::write_file(dir / "keep", "precious old content");
  auto r = t->download("/no/such/object", (dir / "keep").string(), [](auto, auto) { return true; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Protocol);
  EXPECT_NE(r.error().payload().find("Got HTTP 404 with content '"), std::string::npos) << r.error().payload();
  EXPECT_EQ(test::read_file(dir / "keep"), "precious old content");
}

TEST(RadosGw, CancelledOverwriteDownloadLeavesTheOldLocalFileWhole) {
  auto bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  test::TempDir dir;
  // One part and 4096 bytes make two ranges, so the cancel falls in a transfer of more than one
  // piece.
  const std::string fresh = random_bytes(kS3PartSize + 4096, 11);
  test::write_file(dir / "src", fresh);
  ASSERT_TRUE(t->upload_no_progress((dir / "src").string(), "/obj").ok());
  test::write_file(dir / "keep", "precious old content");
  // Cancelled after the first range has been written.
  auto r = t->download("/obj", (dir / "keep").string(), [](auto, auto) { return false; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(test::read_file(dir / "keep"), "precious old content");
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".wen-part."), std::string::npos) << e.path();
  // The same transport works on after a cancel, and a download that completes does replace the old
  // file.
  auto done = t->download_no_progress("/obj", (dir / "keep").string());
  ASSERT_TRUE(done.ok()) << format_core_error(done.error());
  EXPECT_EQ(test::read_file(dir / "keep"), fresh);
}

TEST(RadosGw, DeclaresNoneOfTheOptionalOperations) {
  auto t = open_bucket(fresh_bucket());
  EXPECT_EQ(t->features(), TransportFeatures{});
  // What is declared and what happens must agree: chmod is called in spite of the empty features
  // and has to say it is not implemented, not fail with a server error.
  EXPECT_EQ(t->chmod("/x", 0644).error().kind(), ErrorKind::NotImplemented);
}

// The steps build on each other in one bucket, so moving one changes what the listings after it
// should show.
TEST(RadosGw, FolderMarkersAndDeletes) {
  auto bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  test::TempDir dir;
  test::write_file(dir / "f", "abc");
  ASSERT_TRUE(t->mkdir("/photos/2024").ok());
  ASSERT_TRUE(t->mkdir("/photos/2024/").ok()) << "an existing folder is no error";
  ASSERT_TRUE(t->upload_no_progress((dir / "f").string(), "/photos/b").ok());
  // The file is the key photos/b and the folder is the marker photos/b/. They are different keys,
  // so both can exist and the listing shows b once as a file and once as a folder.
  ASSERT_TRUE(t->mkdir("/photos/b").ok()) << "a folder beside a file of the same name";
  ASSERT_TRUE(t->mkdir("/x/y/z").ok());

  auto photos = t->list("/photos");
  ASSERT_TRUE(photos.ok());
  EXPECT_EQ(names_of(*photos, true), (std::vector<std::string>{"2024", "b"}));
  EXPECT_EQ(names_of(*photos, false), std::vector<std::string>{"b"});

  ASSERT_TRUE(t->remove_file("/photos/b").ok());
  ASSERT_TRUE(t->remove_file("/photos/never-there").ok()) << "deleting a missing key succeeds";
  photos = t->list("/photos");
  ASSERT_TRUE(photos.ok());
  EXPECT_EQ(names_of(*photos, false), std::vector<std::string>{});
  EXPECT_EQ(names_of(*photos, true), (std::vector<std::string>{"2024", "b"})) << "the marker b/ stays";

  ASSERT_TRUE(t->remove_dir("/x/y/z").ok());
  // Like a missing file, a missing folder is no error, so a removal can be repeated.
  ASSERT_TRUE(t->remove_dir("/not/a/folder").ok());
  auto root = t->list("/");
  ASSERT_TRUE(root.ok());
  // mkdir("/x/y/z") wrote a single marker. The parents were visible just as parts of its key, so
  // nothing of them remains once it is gone.
  EXPECT_EQ(names_of(*root, true), std::vector<std::string>{"photos"}) << "x and x/y vanish with x/y/z/";
}

// The root has an empty key. Creating or removing it as a folder answers success and changes
// nothing, while removing a file or renaming needs a key on each side and fails.
TEST(RadosGw, TheBucketRootIsNeverCreatedOrDeleted) {
  auto bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  EXPECT_TRUE(t->mkdir("/").ok());
  EXPECT_TRUE(t->mkdir("").ok());
  EXPECT_TRUE(t->remove_dir("/").ok());
  auto rf = t->remove_file("//");
  ASSERT_FALSE(rf.ok());
  EXPECT_EQ(rf.error().kind(), ErrorKind::Protocol);
  EXPECT_FALSE(t->rename("/", "/b").ok());
  EXPECT_FALSE(t->rename("/a", "").ok());
  // The bucket is still there and still empty.
  auto listing = t->list("/");
  ASSERT_TRUE(listing.ok()) << format_core_error(listing.error());
  EXPECT_TRUE(listing->empty());
}

// S3 takes the source of a copy as a percent-encoded text that the server decodes. A key that
// itself holds % or + must therefore be encoded first, or the copy would take another object.
TEST(RadosGw, RenameCopiesExactlyTheNamedObjectAndDeletesIt) {
  auto bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  test::TempDir dir;
  struct Case {
    const char* from;
    const char* to;
    const char* decoy;  // an object whose key is the source decoded, which must not move
  };
  // Sent as it is, a%20b+c.txt could be decoded to "a b c.txt", so an object of that name is put
  // there as the decoy. In the third row %2B would turn into a plus sign in the same way.
  const Case cases[] = {
      {"/docs/a.txt", "/docs/b.txt", nullptr},
      {"/a%20b+c.txt", "/moved/a%20b+c.txt", "/a b c.txt"},
      {"/blank and+plus%2B.bin", "/renamed %41.bin", "/blank and plus+.bin"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // Different for each case, so a file left in "got" by the case before can't match.
    const std::string content = "content " + std::to_string(n++);
    test::write_file(dir / "src", content);
    ASSERT_TRUE(t->upload_no_progress((dir / "src").string(), c.from).ok());
    if (c.decoy) {
      test::write_file(dir / "decoy", "decoy");
      ASSERT_TRUE(t->upload_no_progress((dir / "decoy").string(), c.decoy).ok());
    }
    auto r = t->rename(c.from, c.to);
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    ASSERT_TRUE(t->download_no_progress(c.to, (dir / "got").string()).ok());
    EXPECT_EQ(test::read_file(dir / "got"), content);
    EXPECT_FALSE(t->download_no_progress(c.from, (dir / "gone").string()).ok()) << "the source is deleted";
    if (c.decoy) {
      ASSERT_TRUE(t->download_no_progress(c.decoy, (dir / "d").string()).ok());
      EXPECT_EQ(test::read_file(dir / "d"), "decoy");
    }
  }
  // Renaming onto itself keeps the object.
  ASSERT_TRUE(t->rename("/docs/b.txt", "docs/b.txt").ok());
  // Both spellings give the key docs/b.txt. A copy followed by deleting the source would destroy
  // the object here.
  EXPECT_TRUE(t->download_no_progress("/docs/b.txt", (dir / "self").string()).ok());
  // A missing source: the copy fails and nothing is deleted.
  auto missing = t->rename("/no-such", "/docs/b.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Protocol);
  // The target of the failed rename was an existing object, and it must survive as well.
  EXPECT_TRUE(t->download_no_progress("/docs/b.txt", (dir / "still").string()).ok());
}

TEST(RadosGw, WrongSecretIsRefusedWithTheServersErrorAndNoSecret) {
  auto bucket = fresh_bucket();
  // Long and particular to this run, so finding it in the error text could not be chance.
  const std::string wrong = "not-the-secret-" + std::to_string(::getpid());
  auto t = connect_s3(config_for(bucket, shared_s3_server().access_key(), wrong));
  ASSERT_TRUE(t.ok()) << "connecting sends nothing";
  auto r = (*t)->list("/");
  ASSERT_FALSE(r.ok());
  const std::string text = format_core_error(r.error());
  EXPECT_EQ(text.rfind("protocol error: Got HTTP 403 with content '", 0), 0u) << text;
  // The server's own error code has to reach the user, while neither the secret that was sent nor
  // the real one may appear in the text.
  EXPECT_NE(text.find("SignatureDoesNotMatch"), std::string::npos) << text;
  EXPECT_EQ(text.find(wrong), std::string::npos);
  EXPECT_EQ(text.find(shared_s3_server().secret_key()), std::string::npos);
  // The transport stays usable: a good one on the same bucket lists fine.
  EXPECT_TRUE(open_bucket(bucket)->list("/").ok());
}

TEST(RadosGw, PublicBucketIsListableWithoutKeysAndAPrivateOneIsNot) {
  auto open_one = fresh_bucket(true);
  auto closed = fresh_bucket(false);
  test::TempDir dir;
  test::write_file(dir / "f", "public bytes");
  ASSERT_TRUE(open_bucket(open_one)->upload_no_progress((dir / "f").string(), "/pub/readme").ok());

  // Both ways of giving no keys must lead to unsigned requests, and a server that checks
  // signatures strictly would refuse an empty key that was signed with.
  for (bool none_credential : {true, false}) {
    SCOPED_TRACE(none_credential ? "no credential" : "empty key and secret");
    ConnectConfig c = config_for(open_one, "", "");
    if (none_credential) c.credential = credential::None{};
    auto anon = connect_s3(c);
    ASSERT_TRUE(anon.ok());
    auto listing = (*anon)->list("/pub");
    ASSERT_TRUE(listing.ok()) << format_core_error(listing.error());
    EXPECT_EQ(names_of(*listing, false), std::vector<std::string>{"readme"});
    // Just the bucket changes, so the 403 comes from its access rule and not from the way of
    // connecting.
    c.bucket = closed;
    auto refused = connect_s3(c).value()->list("/");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().payload().find("Got HTTP 403"), std::string::npos) << refused.error().payload();
  }
}

TEST(RadosGw, EndpointsWrittenWithSchemeOrBareHostReachTheServer) {
  auto bucket = fresh_bucket();
  const auto port = shared_s3_server().port();
  struct Case {
    std::string host;
    std::uint16_t port;
  };
  // The ports 1 and 9 are wrong on purpose: those rows pass because the port in the host is used
  // instead. The second row is the one in which the port field counts. The path in the first row
  // has to be dropped.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(port) + "/ignored/path", 1},
      {"127.0.0.1", port},
      {"127.0.0.1:" + std::to_string(port), 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ConnectConfig cfg = config_for(bucket, shared_s3_server().access_key(), shared_s3_server().secret_key());
    cfg.host = c.host;
    cfg.port = c.port;
    auto t = connect_s3(cfg);
    ASSERT_TRUE(t.ok());
    auto r = (*t)->list("/");
    EXPECT_TRUE(r.ok()) << format_core_error(r.error());
  }
}

// The CA file and the retry delay are set on the bucket config after it has been derived from the
// form, and the transport is built from that directly.
TEST(RadosGw, HttpsChecksTheCertificateChainAndTheHostName) {
  auto bucket = fresh_bucket();
  const std::string port = std::to_string(shared_s3_server().tls_port());
  struct Case {
    const char* what;
    std::string host;
    bool test_ca;
    const char* error;  // part of the error text, or nullptr
  };
  // Both host names reach the same server, but its certificate carries the address and not
  // localhost. The last row therefore passes the chain check and fails on the name; the second
  // fails on the chain with a name that fits.
  const Case cases[] = {
      {"trusted chain, matching address", "https://127.0.0.1:" + port, true, nullptr},
      {"chain not trusted by the system", "https://127.0.0.1:" + port, false, "certificate problem"},
      {"name the certificate does not carry", "https://localhost:" + port, true, "subject name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectConfig cfg = config_for(bucket, shared_s3_server().access_key(), shared_s3_server().secret_key());
    cfg.host = c.host;
    auto bc = s3::bucket_config_for(cfg);
    ASSERT_TRUE(bc.ok());
    if (c.test_ca) bc->ca_file = shared_s3_server().ca_file();
    // A short wait between attempts, so that the rows that are refused end quickly.
    bc->retry_delay = std::chrono::milliseconds(10);
    S3Transport t(*bc);
    auto r = t.list("/");
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << format_core_error(r.error());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), ErrorKind::Protocol);
      EXPECT_NE(r.error().payload().find(c.error), std::string::npos) << r.error().payload();
    }
  }
}

// The ranges of one download are bound to the ETag the HEAD saw: an object
// replaced in between fails the download instead of mixing two versions.
TEST(RadosGw, AnObjectReplacedBetweenRangesFailsTheDownload) {
  const std::string bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  auto other = open_bucket(bucket);
  test::TempDir dir;
  // Both versions have the same length and differ in content, so comparing sizes can't reveal the
  // exchange; it takes the ETag.
  test::write_file(dir / "v1", random_bytes(kS3PartSize + 1000, 7));
  test::write_file(dir / "v2", random_bytes(kS3PartSize + 1000, 8));
  ASSERT_TRUE(t->upload_no_progress((dir / "v1").string(), "/obj").ok());
  test::write_file(dir / "out", "old");
  bool replaced = false;
  // The exchange happens inside the first progress call, when the HEAD and at least one range are
  // done. It goes through a second transport, so the one in the middle of a download is not
  // entered again.
  auto got = t->download("/obj", (dir / "out").string(), [&](std::uint64_t, std::uint64_t) {
    if (!replaced) {
      replaced = true;
      auto up = other->upload_no_progress((dir / "v2").string(), "/obj");
      EXPECT_TRUE(up.ok()) << format_core_error(up.error());
    }
    return true;
  });
  ASSERT_TRUE(replaced);
  ASSERT_FALSE(got.ok()) << "the download spliced two versions of the object";
  // 412 is the answer to an If-Match that no longer fits the object.
  EXPECT_NE(got.error().payload().find("Got HTTP 412"), std::string::npos) << got.error().payload();
  EXPECT_EQ(test::read_file(dir / "out"), "old");
  // Unchanged, the same object downloads whole.
  auto again = t->download_no_progress("/obj", (dir / "out").string());
  ASSERT_TRUE(again.ok()) << format_core_error(again.error());
  // The new download starts with a new HEAD, so it is bound to the second version.
  EXPECT_TRUE(test::read_file(dir / "out") == test::read_file(dir / "v2"));
}

// Keys whose names below a folder cannot name an entry of it ("folder/./x",
// "folder//x", "folder/..") are left out of its listing, so a removal
// cannot take them: it removes the rest and fails saying what stayed,
// instead of answering success while the folder still shows.
TEST(RadosGw, ATreeRemovalThatLeavesKeysBehindFailsSayingWhatStayed) {
  const std::string bucket = fresh_bucket();
  auto t = open_bucket(bucket);
  s3::BucketConfig bc;
  bc.bucket = bucket;
  bc.region = "us-east-1";
  bc.endpoint = shared_s3_server().endpoint();
  bc.path_style = true;
  bc.access_key = shared_s3_server().access_key();
  bc.secret_key = shared_s3_server().secret_key();
  // Writes and lists keys exactly as given, without the transport's handling of paths and names,
  // so the test can create the odd keys and still see them afterwards.
  s3::Bucket raw(bc);
  const std::string body = "x";
  // Below folder/ the first two appear as folders named "." and "" and the third as a file named
  // "..". The fourth repeats the "." one level deeper, so the removal has to report two folders.
  const std::vector<std::string> odd = {"folder/./dot.txt", "folder//double.txt", "folder/..", "folder/sub/./deep.txt"};
  const std::vector<std::string> plain = {"folder/ok.txt", "folder/sub/inner.txt", "folder/sub/", "folder/"};
  for (const auto& keys : {odd, plain})
    for (const std::string& key : keys) ASSERT_TRUE(raw.request("PUT", key, {}, {}, &body).ok()) << key;
  // Lists without a delimiter, so keys of all depths come back in full; eight keys fit in one
  // answer. A failed request gives an empty list, which the size check below would catch.
  const auto keys_left = [&] {
    std::vector<std::string> out;
    auto r = raw.request("GET", "", {{"list-type", "2"}}, {}, nullptr, true);
    if (!r.ok()) return out;
    for (std::size_t pos = 0; (pos = r->body.find("<Key>", pos)) != std::string::npos; pos += 5)
      out.push_back(r->body.substr(pos + 5, r->body.find("</Key>", pos) - pos - 5));
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(keys_left().size(), odd.size() + plain.size()) << "the server keeps every key as it is";

  const Status removed = remove_remote_tree(*t, "/folder");
  ASSERT_FALSE(removed.ok()) << "the removal answered success with keys left";
  EXPECT_EQ(removed.error().reason(), ErrorReason::NotEmpty);
  const std::string text = format_core_error(removed.error());
  EXPECT_NE(text.find("\u201c/folder\u201d was not removed"), std::string::npos) << text;
  EXPECT_NE(text.find("in /folder with names that can't be used"), std::string::npos) << text;
  EXPECT_NE(text.find("in /folder/sub with names that can't be used"), std::string::npos) << text;
  // The usable keys went; the others stayed, with the markers of the
  // folders that still hold them.
  std::vector<std::string> expected = odd;
  // Six of the eight keys remain: the four odd ones and the two markers. Just folder/ok.txt and
  // folder/sub/inner.txt could be removed.
  expected.insert(expected.end(), {"folder/", "folder/sub/"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys_left(), expected);
  auto root = t->list("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(names_of(*root, true), std::vector<std::string>{"folder"});
}

// What a mirror asks before it deletes: a missing prefix lists as empty
// (S3 has no folders), so it asks folder_exists, which needs a key.
TEST(RadosGw, FolderExistsOnlyWithAKeyOrMarkerUnderThePrefix) {
  const std::string bucket = fresh_bucket();
  auto opened = open_bucket(bucket);
  // folder_exists is called on the concrete type, so the pointer is cast. opened keeps the
  // ownership and must live as long as t is used.
  auto* t = dynamic_cast<S3Transport*>(opened.get());
  ASSERT_NE(t, nullptr);
  test::TempDir dir;
  test::write_file(dir / "f", "x");
  ASSERT_TRUE(t->mkdir("/marked").ok());
  ASSERT_TRUE(t->upload_no_progress((dir / "f").string(), "/deep/a/b.txt").ok());
  struct Case {
    const char* path;
    bool exists;
  };
  // /deep and /deep/a have no marker and exist through the object below them. /dee shows that the
  // slash belongs to the prefix: dee/ matches no key, although deep/ begins with the same letters.
  // The root counts as existing.
  const Case cases[] = {{"/marked", true},   {"/deep", true}, {"/deep/a", true},         {"/", true},
                        {"/missing", false}, {"/dee", false}, {"/deep/a/b.txt/x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = t->folder_exists(c.path);
    ASSERT_TRUE(r.ok()) << format_core_error(r.error());
    EXPECT_EQ(r.value(), c.exists);
  }
  // The listing succeeds and is empty for a missing folder, just as for an empty one, so it can't
  // stand in for folder_exists.
  auto listed = t->list("/missing");
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace wendrel
