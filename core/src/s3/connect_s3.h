#pragma once
// The S3 branch of connect: the bucket handle, then the S3Transport.

#include <memory>

#include "base/records.h"
#include "base/result.h"
#include "transport/transport.h"

namespace wendrel {

// S3: argument checks and the bucket handle, then the S3Transport.
Result<std::unique_ptr<Transport>> connect_s3(const ConnectConfig& config);

}  // namespace wendrel
