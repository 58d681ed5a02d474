/*
 * Turns a session id and a remote path into a repeatable folder name. edit_hash lays the two out
 * as one byte string, siphash13 mixes that eight bytes at a time into four 64-bit words, and the
 * folder name adds the process id, so runs with different process ids get different names.
 */
#include "edit/edit_names.h"

#include <unistd.h>

#include <cstdio>

namespace wendrel::app {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, size_t n) {
  std::uint64_t m = 0;
  // Built by shifts, so the result does not depend on the machine's byte order: bytes 01 02 give
  // 0x0201, and n = 0 gives 0.
  for (size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // For 13 bytes this is 8, leaving 5 for the last block; at most 7 can be left, which keeps the
  // top byte free for the length.
  const size_t full = bytes.size() / 8 * 8;
  for (size_t i = 0; i < full; i += 8) s.compress(load_le(p + i, 8));
  // The last block: the remaining bytes, and the length's low byte on top.
  const std::uint64_t last = load_le(p + full, bytes.size() - full) | (std::uint64_t{bytes.size() & 0xff} << 56);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t edit_hash(std::uint32_t session_id, std::string_view remote_path) {
  std::string input;
  input.reserve(remote_path.size() + 5);
  // Four bytes whatever the id, so the path starts at a fixed offset: id 1 gives 01 00 00 00.
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>((session_id >> (8 * i)) & 0xff));
  input.append(remote_path);
  input.push_back(static_cast<char>(0xff));
  return siphash13(input);
}

std::string edit_folder_name(std::uint32_t session_id, std::string_view remote_path) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(edit_hash(session_id, remote_path)));
  return "wenedit-" + std::to_string(::getpid()) + "-" + hex;
}

}  // namespace wendrel::app
