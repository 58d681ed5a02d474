#pragma once
// What the S3 suites against the scripted HTTP server share: the bucket
// configuration that points the back end at the server (path style, test
// keys, a short retry pause so retried failures do not slow the suite), and
// the byte pattern their objects are made of.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "s3/bucket.h"
#include "s3/s3_transport.h"
#include "support/s3_scripted_server.h"

namespace wendrel::test {

inline s3::BucketConfig scripted_bucket(const ScriptedHttpServer& server) {
  s3::BucketConfig bc;
  bc.bucket = "bkt";
  bc.region = "us-east-1";
  bc.endpoint = server.endpoint();
  bc.path_style = true;
  bc.access_key = "AKTEST";
  bc.secret_key = "secret";
  bc.retry_delay = std::chrono::milliseconds(20);
  return bc;
}

inline std::unique_ptr<S3Transport> scripted_transport(const ScriptedHttpServer& server) {
  return std::make_unique<S3Transport>(scripted_bucket(server));
}

// n bytes that repeat neither at a power of two nor at a range or part size.
inline std::string scripted_pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return s;
}

}  // namespace wendrel::test
