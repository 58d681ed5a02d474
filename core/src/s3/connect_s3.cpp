#include "s3/connect_s3.h"
#include "s3/s3_config.h"
#include "s3/s3_transport.h"

namespace wendrel {

// Builds the bucket handle; no request is sent, so a wrong bucket, endpoint
// or key shows at the first operation.
Result<std::unique_ptr<Transport>> connect_s3(const ConnectConfig& config) {
  auto bc = s3::bucket_config_for(config);
  if (!bc.ok()) return std::move(bc).error();
  auto transport = std::make_unique<S3Transport>(std::move(bc).value());
  if (!transport->http_ready()) return CoreError::connection("cannot make an HTTP client for S3");
  return std::unique_ptr<Transport>(std::move(transport));
}

}  // namespace wendrel
