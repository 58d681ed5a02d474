// How remote paths become keys and prefixes, which listing names are shown,
// how S3 dates are read, and where connect sends a bucket's requests.

#include <gtest/gtest.h>

#include "base/error.h"
#include "s3/connect_s3.h"
#include "s3/s3_config.h"
#include "s3/s3_keys.h"
#include "s3/s3_transport.h"

namespace wendrel::s3 {
namespace {

// Leading slashes are all dropped, while inner and trailing ones stay, because an S3 key is a
// plain string in which a//b and a/b differ. The prefix is the key with a slash added unless it
// already ends in one: docs gives docs/, docs// stays as it is. The root gives an empty prefix and
// not "/", so it covers the whole bucket.
TEST(S3Keys, PathsBecomeKeysAndPrefixes) {
  struct {
    const char* path;
    const char* key;
    const char* prefix;
  } cases[] = {
      {"/docs/a.txt", "docs/a.txt", "docs/a.txt/"},
      {"///a//b/", "a//b/", "a//b/"},
      {"/", "", ""},
      {"", "", ""},
      {"docs/a.txt", "docs/a.txt", "docs/a.txt/"},
      {"/docs", "docs", "docs/"},
      {"//docs", "docs", "docs/"},
      {"docs//", "docs//", "docs//"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(object_key(c.path), c.key) << c.path;
    EXPECT_EQ(folder_prefix(c.path), c.prefix) << c.path;
  }
}

// A name is what remains after the prefix, without the closing slash for a folder. An empty rest,
// ".", ".." and a rest that still holds a slash give nullopt, which means the entry is not shown;
// photos/ under photos/ is the folder's own marker and falls out as an empty rest.
TEST(S3Keys, ListingShowsOnlyNamesThatStayInsideTheFolder) {
  struct {
    const char* text;
    const char* prefix;
    bool folder;
    std::optional<std::string> name;
  } cases[] = {
      {"photos/2024/", "photos/", true, "2024"},
      {"photos//", "photos/", true, std::nullopt},
      {"photos/../", "photos/", true, std::nullopt},
      {"photos/./", "photos/", true, std::nullopt},
      {"elsewhere/x/", "photos/", true, std::nullopt},
      {"top/", "", true, "top"},
      {"photos/", "photos/", false, std::nullopt},
      {"photos/c.jpg", "photos/", false, "c.jpg"},
      {"photos/a/b.jpg", "photos/", false, std::nullopt},
      {"photos/..", "photos/", false, std::nullopt},
      {"photos/.", "photos/", false, std::nullopt},
      {"other", "photos/", false, "other"},
      {"..", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // A file text that does not start with the prefix is taken whole: "other" under photos/ stays
    // "other".
    auto got = c.folder ? folder_name_of(c.text, c.prefix) : file_name_of(c.text, c.prefix);
    EXPECT_EQ(got, c.name) << c.text << " under " << c.prefix;
  }
}

TEST(S3Keys, LastModifiedIsReadAsRfc3339) {
  // Midnight of that day is 1714521600, and 12:34:56 adds 43200 + 2040 + 56 = 45296 seconds.
  const std::int64_t noon = 1714566896;  // 2024-05-01T12:34:56Z
  // The offset is subtracted to reach UTC: 12:34:56+02:00 is 10:34:56Z, 7200 seconds earlier, and
  // -01:30 lies 5400 seconds later. Fractions are cut, not rounded, so .999 stays in the same
  // second. A zone is required, text after it is refused, and 29 February passes in a leap year
  // alone.
  struct {
    const char* text;
    std::optional<std::int64_t> secs;
  } cases[] = {
      {"2024-05-01T12:34:56.000Z", noon},
      {"2024-05-01T12:34:56+02:00", noon - 7200},
      {"2024-05-01T12:34:56-01:30", noon + 5400},
      {"2024-05-01 12:34:56.999Z", noon},
      {"2024-05-01t12:34:56z", noon},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T12:34", std::nullopt},
      {"2024-13-01T12:34:56Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2024-05-01T12:34:56", std::nullopt},
      {"2024-05-01T12:34:56Zjunk", std::nullopt},
      {"2024-05-01T12:34:56.Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.secs) << c.text;
}

// Without a host, the region picks the endpoint: none or an empty one gives the global address
// signed for us-east-1, a region with dots is used as the host name itself, and the bucket is not
// addressed by path. With a host, addressing is by path and the region serves for signing.
TEST(S3Connect, EndpointAddressingRegionAndCredentials) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::optional<std::string> region;
    std::string endpoint;
    bool path_style;
    std::string signing_region;
  };
  // In the rows with a host, a port written there wins over the port field, and a host with a
  // scheme ignores that field even when it names no port. A path is dropped. A host without a
  // scheme gets http, even on port 443, and a bare IPv6 address gets brackets so that its colons
  // can't be read as a port.
  const Case cases[] = {
      {"", 443, std::nullopt, "https://s3.amazonaws.com", false, "us-east-1"},
      {"", 443, std::string(""), "https://s3.amazonaws.com", false, "us-east-1"},
      {"", 443, std::string("eu-west-1"), "https://s3.eu-west-1.amazonaws.com", false, "eu-west-1"},
      {"", 443, std::string("nyc3"), "https://nyc3.digitaloceanspaces.com", false, "nyc3"},
      {"", 443, std::string("s3.example.net"), "https://s3.example.net", false, "s3.example.net"},
      {"minio.local", 9000, std::nullopt, "http://minio.local:9000", true, "us-east-1"},
      {"minio.local", 443, std::nullopt, "http://minio.local:443", true, "us-east-1"},
      {"minio.local:9001", 9000, std::nullopt, "http://minio.local:9001", true, "us-east-1"},
      {"https://s3.example.net:8443/base/path", 1, std::nullopt, "https://s3.example.net:8443", true, "us-east-1"},
      {"http://10.0.0.5", 9000, std::string("garage"), "http://10.0.0.5", true, "garage"},
      {"::1", 9000, std::nullopt, "http://[::1]:9000", true, "us-east-1"},
      {"[::1]:7480", 9000, std::nullopt, "http://[::1]:7480", true, "us-east-1"},
  };
  for (const auto& c : cases) {
    ConnectConfig cfg;
    cfg.protocol = ProtocolKind::S3;
    cfg.host = c.host;
    cfg.port = c.port;
    cfg.region = c.region;
    cfg.bucket = "b";
    cfg.user = "AK";
    cfg.credential = credential::Password{"SK"};
    auto bc = bucket_config_for(cfg);
    ASSERT_TRUE(bc.ok()) << c.host;
    EXPECT_EQ(bc->endpoint, c.endpoint) << c.host;
    EXPECT_EQ(bc->path_style, c.path_style) << c.host;
    EXPECT_EQ(bc->region, c.signing_region) << c.host;
    EXPECT_FALSE(bc->anonymous);
  }
}

// One config is changed step by step, so the order of the blocks matters: the bucket is missing
// first, then the credential is of the wrong kind, then both are acceptable.
TEST(S3Connect, RefusalsBeforeAnyRequest) {
  ConnectConfig cfg;
  cfg.protocol = ProtocolKind::S3;
  cfg.host = "127.0.0.1";
  cfg.port = 1;  // nothing listens: connect must not care
  cfg.credential = credential::Password{""};
  auto no_bucket = connect_s3(cfg);
  ASSERT_FALSE(no_bucket.ok());
  EXPECT_EQ(format_core_error(no_bucket.error()), "connection failed: S3 requires a bucket name");
  cfg.bucket = "b";
  // Credentials meant for SSH are turned down even though the bucket is now set.
  for (Credential ssh : {Credential{credential::KeyFile{"/k", std::nullopt}}, Credential{credential::Agent{}}}) {
    cfg.credential = ssh;
    auto r = connect_s3(cfg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(format_core_error(r.error()), "authentication failed: S3 uses access/secret keys, not SSH credentials");
  }
  // Empty keys mean unsigned requests; so does no credential.
  cfg.credential = credential::Password{""};
  EXPECT_TRUE(bucket_config_for(cfg)->anonymous);
  cfg.credential = credential::None{};
  EXPECT_TRUE(bucket_config_for(cfg)->anonymous);
  auto t = connect_s3(cfg);
  ASSERT_TRUE(t.ok()) << "an endpoint with no server behind it still gives a transport";
  // Succeeds with nothing listening on the port, so it can't depend on a server's answer. The
  // listing after it needs one and fails.
  EXPECT_TRUE((*t)->keepalive().ok());
  auto listing = (*t)->list("/");
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error().kind(), ErrorKind::Protocol);
  // The operations S3 does not offer answer their fixed texts and send nothing.
  auto text_of = [](const auto& result) { return result.ok() ? std::string("ok") : format_core_error(result.error()); };
  // The results have different types, so each is turned into text first. A success becomes "ok"
  // and shows up as a mismatch.
  const std::pair<std::string, const char*> fixed[] = {
      {text_of((*t)->chmod("/a", 0644)), "not implemented: permissions are not supported on this protocol"},
      {text_of((*t)->resume_download("/a", "/tmp/x", 1, {})),
       "not implemented: resume is not supported on this protocol"},
      {text_of((*t)->resume_upload("/tmp/x", "/a", {})),
       "not implemented: upload resume is not supported on this protocol"},
      {text_of((*t)->exec("ls")), "not implemented: exec is not supported on this protocol"},
      {text_of((*t)->copy("/a", "/b")), "not implemented: copy is not supported on this protocol"},
  };
  for (const auto& [got, want] : fixed) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace wendrel::s3
