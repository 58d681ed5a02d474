#pragma once
// What every benchmark checks of the copies it times, ours and the peers':
// a file's SHA-256 against its source's, a tree's names, sizes and contents
// against its source tree, and a listing's names and sizes against the
// folder listed. A copy that differs throws CopyMismatch naming what
// differed; the benchmark then fails (never on a time).

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wendrel::bench {

struct CopyMismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The SHA-256 of a file's bytes, in hex; a file that cannot be read is a
// mismatch of its own.
inline std::string file_digest(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CopyMismatch("cannot read " + p.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      ::close(fd);
      throw CopyMismatch("cannot read " + p.string());
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}

// Throws unless copy holds the bytes whose digest is want (what: the copy's
// name in the benchmark's words).
inline void expect_digest(const std::filesystem::path& copy, const std::string& want, const std::string& what) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(copy, ec)) throw CopyMismatch(what + ": " + copy.string() + " is missing");
  const std::string got = file_digest(copy);
  if (got != want)
    throw CopyMismatch(what + ": " + copy.string() + " (" + std::to_string(std::filesystem::file_size(copy)) +
                       " bytes, SHA-256 " + got + ") differs from its source (SHA-256 " + want + ")");
}

inline void expect_same_file(const std::filesystem::path& source, const std::filesystem::path& copy,
                             const std::string& what) {
  expect_digest(copy, file_digest(source), what);
}

// Names (relative, "/" for folders) and sizes: what a listing shows.
// The lines of a tool's output, without their line ends.
inline std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

using Listing = std::map<std::string, std::uint64_t>;

// Every entry under root, folders with a trailing "/" and size 0.
inline Listing tree_listing(const std::filesystem::path& root) {
  Listing out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory()) out[rel + "/"] = 0;
    else out[rel] = it->file_size();
  }
  return out;
}

// The entries of one folder (not below it), as tree_listing words them.
inline Listing folder_listing(const std::filesystem::path& folder) {
  Listing out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.is_directory()) out[e.path().filename().string() + "/"] = 0;
    else out[e.path().filename().string()] = e.file_size();
  }
  return out;
}

// Throws unless got names the same entries with the same sizes as want;
// the message names the first few that differ.
inline void expect_same_listing(const Listing& want, const Listing& got, const std::string& what) {
  std::vector<std::string> diffs;
  std::size_t count = 0;
  const auto note = [&](const std::string& d) {
    if (++count <= 5) diffs.push_back(d);
  };
  for (const auto& [name, size] : want) {
    const auto it = got.find(name);
    if (it == got.end()) note("missing " + name);
    else if (it->second != size)
      note(name + " has " + std::to_string(it->second) + " bytes, not " + std::to_string(size));
  }
  for (const auto& [name, size] : got)
    if (!want.count(name)) note("unexpected " + name);
  if (count == 0) return;
  std::string text = what + ": " + std::to_string(count) + " of " + std::to_string(want.size()) + " entries differ (";
  for (std::size_t i = 0; i < diffs.size(); ++i) text += (i ? "; " : "") + diffs[i];
  throw CopyMismatch(text + (count > diffs.size() ? "; ...)" : ")"));
}

// Throws unless the tree at copy has source's names and sizes and each file
// source's bytes.
inline void expect_same_tree(const std::filesystem::path& source, const std::filesystem::path& copy,
                             const std::string& what) {
  std::error_code ec;
  if (!std::filesystem::is_directory(copy, ec)) throw CopyMismatch(what + ": " + copy.string() + " is missing");
  const Listing want = tree_listing(source);
  expect_same_listing(want, tree_listing(copy), what);
  for (const auto& [name, size] : want)
    if (name.back() != '/') expect_same_file(source / name, copy / name, what);
}

}  // namespace wendrel::bench
