#include "imports/stored_password.h"

#include <cstdint>
#include <string_view>

#include "base/utf8.h"

namespace wendrel::app {
namespace {

// The stored form is a string of hex digits, two per byte; each byte is
// the plain byte complemented and xor-ed with 0xA3. The plain bytes are:
// a flag (0xFF for the current form, else the length itself), then for the
// current form one reserved byte and the length; then a count of filler
// bytes to skip, the filler, and the password bytes. The current form holds
// user name + host name + password; the legacy form the password alone.
constexpr unsigned kMagic = 0xA3;
constexpr unsigned kFlag = 0xFF;

class StoredReader {
 public:
  explicit StoredReader(std::string_view hex) : hex_(hex) {}
  std::optional<unsigned> next() {
    if (pos_ + 2 > hex_.size()) return std::nullopt;
    int hi = digit(hex_[pos_]);
    int lo = digit(hex_[pos_ + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    pos_ += 2;
    return (~((static_cast<unsigned>(hi) << 4 | static_cast<unsigned>(lo)) ^ kMagic)) & 0xFFu;
  }

 private:
  static int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  std::string_view hex_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> read_stored_password(const std::string& stored, const std::string& user,
                                                const std::string& host) {
  StoredReader r(stored);
  auto flag = r.next();
  if (!flag) return std::nullopt;
  std::optional<unsigned> length = flag;
  if (*flag == kFlag) {
    if (!r.next()) return std::nullopt;
    length = r.next();
  }
  auto filler = r.next();
  if (!length || !filler) return std::nullopt;
  for (unsigned i = 0; i < *filler; ++i)
    if (!r.next()) return std::nullopt;
  std::string plain;
  for (unsigned i = 0; i < *length; ++i) {
    auto b = r.next();
    if (!b) return std::nullopt;
    plain.push_back(static_cast<char>(*b));
  }
  if (*flag == kFlag) {
    const std::string key = user + host;
    if (!plain.starts_with(key)) return std::nullopt;
    plain.erase(0, key.size());
  }
  if (!is_valid_utf8(plain)) return std::nullopt;
  return plain;
}

}  // namespace wendrel::app
