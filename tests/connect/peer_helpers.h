#pragma once
// Small helpers shared by this folder's real-peer tests: SHA-256 of a file,
// random file contents, thread and listening-socket counts of this process.

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wendrel::test {

inline std::string sha256_of_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (f) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(f.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

// A file of `bytes` pseudo-random bytes (seeded, so a failure repeats).
inline void write_random_file(const std::filesystem::path& p, std::uint64_t bytes, unsigned seed) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& w : block) w = gen();
    const std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * sizeof(std::uint64_t));
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

inline std::size_t thread_count() {
  // ThreadSanitizer starts a helper thread of its own along with the
  // program's first thread: have it running before the first count.
  static const bool helper_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helper_started;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Inodes of the listening sockets this process holds (TCP, TCP6 and Unix).
inline std::set<std::string> listening_sockets() {
  std::set<std::string> mine;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) mine.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      in >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (st == "0A" && mine.count(inode)) listening.insert(inode);
    }
  }
  std::ifstream f("/proc/net/unix");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string num, refs, proto, flags, type, st, inode;
    in >> num >> refs >> proto >> flags >> type >> st >> inode;
    if (flags == "00010000" && mine.count(inode)) listening.insert(inode);
  }
  return listening;
}

}  // namespace wendrel::test
