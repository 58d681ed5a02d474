/*
 * Picks the back end for a connection by the configured protocol: FTP and FTPS share one, SFTP
 * gets a not-implemented error, and other values go to S3.
 */
#include "lib/connect.h"

#include "lib/connect_backends.h"

namespace wendrel {

namespace {

Result<std::unique_ptr<Transport>> connect_sftp(const ConnectConfig&) {
  return CoreError::not_implemented("SFTP is not available in this build yet");
}

}  // namespace

Result<std::unique_ptr<Transport>> connect(const ConnectConfig& config) {
  switch (config.protocol) {
    case ProtocolKind::Sftp: return connect_sftp(config);
    case ProtocolKind::Ftp:
    case ProtocolKind::Ftps: return connect_ftp(config);
    default: return connect_s3(config);
  }
}

}  // namespace wendrel
