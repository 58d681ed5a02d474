#pragma once
// Contents for transfer tests: the SHA-256 of a file's bytes (to compare
// both ends of a transfer) and seeded random bytes.

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <random>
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
inline std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() >> 24);
  return s;
}

}  // namespace wendrel::test
