#pragma once
// Contents for transfer tests: the SHA-256 of a file's bytes (to compare
// both ends of a transfer) and seeded random bytes.

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace wendrel::test {

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

// n bytes from a generator seeded with seed: the same seed, the same bytes.
// SplitMix64, eight bytes a step: the suites make gigabytes of these, and
// under the sanitizers a call of the standard engines per byte took a
// minute of CPU in all.
inline std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed;
  const auto next = [&x] {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  char* p = s.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t z = next();
    std::memcpy(p + i, &z, 8);
  }
  if (i < n) {
    const std::uint64_t z = next();
    std::memcpy(p + i, &z, n - i);
  }
  return s;
}

}  // namespace wendrel::test
