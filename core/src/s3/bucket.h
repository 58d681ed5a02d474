#pragma once
// The bucket handle: where a bucket lives, how it is addressed, the keys that
// sign its requests, and the one HTTP client all its requests go through.
// Every request is signed afresh, and a failed one is sent once more a
// second later.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "s3/http_client.h"
#include "s3/sigv4.h"

namespace wendrel::s3 {

struct BucketConfig {
  std::string bucket;
  std::string region;
  std::string endpoint;  // "scheme://authority"
  bool path_style = false;
  std::string access_key;
  std::string secret_key;
  bool anonymous = false;
  std::string ca_file;  // tests only: a CA bundle instead of the system's
  std::chrono::milliseconds retry_delay{1000};
};

// The reason of a refusal's HTTP status (404: NotFound, 401: AuthFailed,
// 403: PermissionDenied, 405 and 501: Unsupported, 408 and 504: Timeout).
ErrorReason http_status_reason(long status);

// "Got HTTP {} with content '{}'", the body without the signing details a
// signature mismatch answer may echo.
std::string refused_text(long status, const std::string& body);
// A refusal as the S3 back end reports it: Protocol with refused_text and the
// reason of its status.
CoreError refused_error(long status, const std::string& body);

class Bucket {
 public:
  explicit Bucket(BucketConfig config);

  const BucketConfig& config() const { return config_; }
  bool ready() const { return http_.valid(); }

  // One request on an object (key not empty) or, with an empty key and
  // bucket_level, on the bucket itself (listings only). A status outside
  // 200 to 299 is a failure with refused_text.
  // receive: where a successful answer's body goes (the sink is restarted
  // before each attempt), else the most of it kept in memory.
  Result<HttpResponse> request(const std::string& method, const std::string& key, const Params& query,
                               const Params& headers, const std::string* body, bool bucket_level = false,
                               BodyTarget receive = {});

  // The request signed now (its time in the signature), for a caller that
  // sends it itself; no retry.
  HttpRequest prepare(const std::string& method, const std::string& key, const Params& query, const Params& headers,
                      const std::string* body, const BodyTarget& receive = {}) const;
  const std::string& ca_file() const { return http_.ca_file(); }

 private:
  Result<HttpResponse> send_once(const std::string& method, const std::string& key, const Params& query,
                                 const Params& headers, const std::string* body, const BodyTarget& receive);

  BucketConfig config_;
  std::string scheme_;
  std::string host_;  // the Host header and URL authority
  HttpClient http_;
};

}  // namespace wendrel::s3
