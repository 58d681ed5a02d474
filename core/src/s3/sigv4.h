#pragma once
// AWS Signature Version 4 for S3 requests: the canonical request, the string
// to sign and the Authorization header, on OpenSSL's SHA-256 and HMAC.

#include <string>
#include <utility>
#include <vector>

namespace wendrel::s3 {

using Params = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte outside A-Z a-z 0-9 - _ . ~ ("/" too unless keep_slash).
std::string uri_encode(const std::string& text, bool keep_slash);

// Lower-case hex SHA-256 of bytes.
std::string sha256_hex(const std::string& bytes);
inline constexpr const char* kEmptyPayloadSha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The query string of a request: every name and value encoded, sorted by
// name then value, "name=value" joined by "&" (an empty value keeps its "=").
std::string canonical_query(const Params& query);

struct SigningRequest {
  std::string method;        // "GET", "PUT", ...
  std::string encoded_path;  // the request path as sent, already percent-encoded
  Params query;              // raw (unencoded) names and values
  Params headers;            // every header that is signed; "host" among them
  std::string payload_sha256;
  std::string amz_date;  // YYYYMMDDThhmmssZ
  std::string region;
  std::string access_key;
  std::string secret_key;
};

struct Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;      // hex
  std::string authorization;  // the Authorization header's value
};

Signature sign_v4(const SigningRequest& req);

// "YYYYMMDDThhmmssZ" for a time in seconds since 1970 (UTC).
std::string amz_date(long long unix_seconds);

}  // namespace wendrel::s3
