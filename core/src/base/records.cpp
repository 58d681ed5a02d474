#include "base/records.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "base/ascii.h"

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

constexpr const char* kTempTag = ".wen-part.";
constexpr std::size_t kTempTagBytes = 10;
constexpr std::size_t kStemHexDigits = 32;
// "." stem ".wen-part." and the longest tag: a 32-bit process id (10
// digits), "." and a 64-bit counter (20 digits).
constexpr std::size_t kLongestTagBytes = 10 + 1 + 20;
constexpr std::size_t kStemBytes = kMaxNameBytes - 1 - kTempTagBytes - kLongestTagBytes;
constexpr std::size_t kStemPrefixBytes = kStemBytes - 1 - kStemHexDigits;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "~" and 32 lower-case hexadecimal digits at the end, within the length a
// shortened stem has at most.
bool has_stem_shape(const std::string& name) {
  if (name.size() < 1 + kStemHexDigits || name.size() > kStemBytes) return false;
  const std::size_t tilde = name.size() - 1 - kStemHexDigits;
  if (name[tilde] != '~') return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(tilde) + 1, name.end(), is_lower_hex);
}

}  // namespace

std::string shortened_temp_stem(const std::string& name) {
  std::size_t cut = std::min(name.size(), kStemPrefixBytes);
  // Never inside a multi-byte character: a continuation byte (10xxxxxx) at
  // the cut is left out with the bytes of its character before it (at most
  // three; more in a row are no character of UTF-8 anyway).
  for (int back = 0; back < 3 && cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(name.data(), name.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  return name.substr(0, cut) + '~' + hex_lower(digest, kStemHexDigits / 2);
}

bool temp_leaf_is_shortened(const std::string& name, const std::string& tag) {
  return 1 + name.size() + kTempTagBytes + tag.size() > kMaxNameBytes || has_stem_shape(name);
}

std::string transfer_temp_leaf(const std::string& name, const std::string& tag) {
  const std::string part = temp_leaf_is_shortened(name, tag) ? shortened_temp_stem(name) : name;
  return "." + part + kTempTag + tag;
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
  return folder + transfer_temp_leaf(name, std::to_string(pid) + "." + std::to_string(n));
}

}  // namespace wendrel
