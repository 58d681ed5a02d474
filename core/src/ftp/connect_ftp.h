#pragma once
// The FTP branch of connect: login, then the FtpTransport.

#include <chrono>
#include <memory>

#include "base/records.h"
#include "base/result.h"
#include "tls/tls.h"
#include "transport/transport.h"

namespace wendrel {

// FTP and FTPS: argument checks, login, then the FtpTransport.
Result<std::unique_ptr<Transport>> connect_ftp(const ConnectConfig& config);

struct FtpConnectOptions {
  // Test-only TLS settings (a private certificate authority to trust).
  tls::TlsOptions tls;
  // After login: how long the control or a data connection may move no
  // byte before the operation fails with a Connection error.
  std::chrono::milliseconds stall_limit{60000};
};

// connect_ftp with these options; connect_ftp(config) uses the defaults.
Result<std::unique_ptr<Transport>> connect_ftp_with(const ConnectConfig& config, const FtpConnectOptions& options);

}  // namespace wendrel
