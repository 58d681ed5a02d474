#include "base/records.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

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

void append_json_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

namespace {

template <class T>
void append_optional_number(std::string& out, const std::optional<T>& v) {
  if (v) out += std::to_string(*v);
  else out += "null";
}

}  // namespace

std::string serialize_file_entries(const std::vector<FileEntry>& entries) {
  std::string out;
  out.reserve(entries.size() * 120 + 2);
  out.push_back('[');
  bool first = true;
  for (const FileEntry& e : entries) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"name\":";
    append_json_string(out, e.name);
    out += ",\"is_dir\":";
    out += e.is_dir ? "true" : "false";
    out += ",\"is_symlink\":";
    out += e.is_symlink ? "true" : "false";
    out += ",\"size\":";
    out += std::to_string(e.size);
    out += ",\"mtime\":";
    append_optional_number(out, e.mtime);
    out += ",\"perms\":";
    if (e.perms) append_json_string(out, *e.perms);
    else out += "null";
    out += ",\"uid\":";
    append_optional_number(out, e.uid);
    out += ",\"gid\":";
    append_optional_number(out, e.gid);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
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
