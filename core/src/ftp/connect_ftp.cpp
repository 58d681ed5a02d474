#include "lib/connect_backends.h"

namespace wendrel {

// Placeholder until the FTP back end lands: the argument check, then a clear refusal.
Result<std::unique_ptr<Transport>> connect_ftp(const ConnectConfig& config) {
  if (std::holds_alternative<credential::KeyFile>(config.credential) ||
      std::holds_alternative<credential::Agent>(config.credential))
    return CoreError::auth("FTP supports password auth only");
  return CoreError::not_implemented("FTP is not available in this build yet");
}

}  // namespace wendrel
