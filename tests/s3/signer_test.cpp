// The request signer against the worked examples Amazon publishes for
// Signature Version 4 (bucket examplebucket, 24 May 2013, us-east-1).

#include <gtest/gtest.h>

#include "s3/sigv4.h"

namespace wendrel::s3 {
namespace {

constexpr const char* kAccess = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

SigningRequest example(std::string method, std::string path, Params query, Params extra,
                       std::string payload = kEmptyPayloadSha256) {
  SigningRequest r;
  r.method = std::move(method);
  r.encoded_path = std::move(path);
  r.query = std::move(query);
  r.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
               {"x-amz-date", "20130524T000000Z"},
               {"x-amz-content-sha256", payload}};
  for (auto& h : extra) r.headers.push_back(h);
  r.payload_sha256 = payload;
  r.amz_date = "20130524T000000Z";
  r.region = "us-east-1";
  r.access_key = kAccess;
  r.secret_key = kSecret;
  return r;
}

struct Case {
  const char* what;
  SigningRequest req;
  const char* signature;
};

TEST(RequestSigning, MatchesAmazonsPublishedExamples) {
  const Case cases[] = {
      {"GET an object with a range", example("GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}),
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"list with the query in order", example("GET", "/", {{"max-keys", "2"}, {"prefix", "J"}}, {}),
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"list with the query given backwards", example("GET", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}),
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"GET a bucket sub-resource with an empty value", example("GET", "/", {{"lifecycle", ""}}, {}),
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"PUT an object with a body and a storage class",
       example("PUT", "/test%24file.text", {},
               {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
               "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"),
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
  };
  for (const auto& c : cases) {
    Signature sig = sign_v4(c.req);
    EXPECT_EQ(sig.signature, c.signature) << c.what << "\n" << sig.canonical_request;
  }
}

TEST(RequestSigning, AuthorizationHeaderNamesScopeAndSortedSignedHeaders) {
  Signature sig = sign_v4(example("GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}));
  EXPECT_EQ(sig.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(sig.authorization.find(kSecret), std::string::npos);
}

TEST(RequestSigning, PayloadHashOfTheExampleBody) {
  EXPECT_EQ(sha256_hex("Welcome to Amazon S3."), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  EXPECT_EQ(sha256_hex(""), kEmptyPayloadSha256);
}

TEST(RequestSigning, EncodingKeepsOnlyUnreservedBytes) {
  struct {
    const char* in;
    bool keep_slash;
    const char* out;
  } cases[] = {
      {"a b+c%41", true, "a%20b%2Bc%2541"}, {"dir/sub/f~_-.txt", true, "dir/sub/f~_-.txt"},
      {"dir/sub", false, "dir%2Fsub"},      {"\xc3\xa9", true, "%C3%A9"},
      {"=&?*", false, "%3D%26%3F%2A"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_encode(c.in, c.keep_slash), c.out) << c.in;
  EXPECT_EQ(canonical_query({{"uploads", ""}}), "uploads=");
  EXPECT_EQ(canonical_query({{"prefix", "a b/"}, {"delimiter", "/"}, {"list-type", "2"}}),
            "delimiter=%2F&list-type=2&prefix=a%20b%2F");
  EXPECT_EQ(amz_date(1369353600), "20130524T000000Z");
}

}  // namespace
}  // namespace wendrel::s3
