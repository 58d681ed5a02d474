#pragma once
// connect: turns a ConnectConfig into a working transport for its protocol:
// SFTP over SSH (directly or through one jump host), FTP/FTPS after login, or
// an S3 bucket handle. Blocks until the connection is ready or has failed and
// keeps nothing between calls. The rest of the program connects through
// connect_with_reconnect (lib/reconnecting_transport.h), which calls this.

#include <memory>

#include "base/records.h"
#include "base/result.h"
#include "transport/transport.h"

namespace wendrel {

Result<std::unique_ptr<Transport>> connect(const ConnectConfig& config);

}  // namespace wendrel
