#pragma once
// The FTP and S3 branches of connect: each back end opens its own transport
// from a ConnectConfig (argument checks, login or bucket handle).

#include <memory>

#include "base/records.h"
#include "base/result.h"
#include "transport/transport.h"

namespace wendrel {

// FTP and FTPS: login, then the FtpTransport (core/src/ftp).
Result<std::unique_ptr<Transport>> connect_ftp(const ConnectConfig& config);
// S3: the bucket handle, then the S3Transport (core/src/s3).
Result<std::unique_ptr<Transport>> connect_s3(const ConnectConfig& config);

}  // namespace wendrel
