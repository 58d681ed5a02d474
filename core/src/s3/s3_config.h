#pragma once
// How a ConnectConfig becomes a bucket handle's settings: region, endpoint,
// addressing style and credentials.

#include "base/records.h"
#include "base/result.h"
#include "s3/bucket.h"

namespace wendrel::s3 {

// The HTTPS endpoint of a known region name; a name the table lacks is the endpoint itself.
std::string region_endpoint(const std::string& region);

// The bucket handle's settings, or the Connection/Auth error connect reports.
Result<BucketConfig> bucket_config_for(const ConnectConfig& config);

}  // namespace wendrel::s3
