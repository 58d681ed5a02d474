#include "lib/connect_backends.h"

namespace wendrel {

// Placeholder until the S3 back end lands: the argument checks, then a clear refusal.
Result<std::unique_ptr<Transport>> connect_s3(const ConnectConfig& config) {
  if (!config.bucket) return CoreError::connection("S3 requires a bucket name");
  if (std::holds_alternative<credential::KeyFile>(config.credential) ||
      std::holds_alternative<credential::Agent>(config.credential))
    return CoreError::auth("S3 uses access/secret keys, not SSH credentials");
  return CoreError::not_implemented("S3 is not available in this build yet");
}

}  // namespace wendrel
