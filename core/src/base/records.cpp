#include "base/records.h"

#include <unistd.h>

#include <atomic>

namespace wendrel {

const char* protocol_form_text(ProtocolKind p) {
  switch (p) {
    case ProtocolKind::Sftp: return "sftp";
    case ProtocolKind::Ftp: return "ftp";
    case ProtocolKind::Ftps: return "ftps";
    case ProtocolKind::S3: return "s3";
  }
  return "s3";
}

namespace {
std::atomic<std::uint64_t> g_upload_name_counter{0};
}

std::string temp_upload_name(const std::string& target_path) {
  const std::uint64_t n = g_upload_name_counter.fetch_add(1);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto slash = target_path.rfind('/');
  std::string folder, name;
  if (slash == std::string::npos) {
    name = target_path;
  } else {
    folder = target_path.substr(0, slash + 1);
    name = target_path.substr(slash + 1);
  }
  return folder + "." + name + ".wen-part." + std::to_string(pid) + "." + std::to_string(n);
}

}  // namespace wendrel
