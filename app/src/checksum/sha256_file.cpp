/*
 * Hashes only what it has confirmed is a regular file: open without blocking, examine the
 * descriptor, then stream the content through an OpenSSL digest into hex text.
 */
#include "checksum/sha256_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "base/ascii.h"
#include "base/unique_fd.h"

namespace wendrel::app {
namespace {

constexpr std::size_t kBlock = 262144;

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<std::string> sha256_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the check below
  // refuses it straight after.
  UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.get() < 0) return CoreError::io_os(errno);
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file examined is the file read even if
  // the path is replaced meanwhile.
  if (::fstat(f.get(), &st) != 0) return CoreError::io_os(errno);
  if (S_ISDIR(st.st_mode)) return CoreError::io_os(EISDIR);
  if (!S_ISREG(st.st_mode)) return CoreError::io_message("not a regular file");

  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return CoreError::io_message("SHA-256 is not available");
  std::vector<unsigned char> buf(kBlock, 0);
  for (;;) {
    const ssize_t n = ::read(f.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered a byte; nothing was hashed, so the same
      // read is tried again.
      if (errno == EINTR) continue;
      return CoreError::io_os(errno);
    }
    if (n == 0) break;
    // Hash only the n bytes just read: 300000 bytes may come as 262144 and then 37856, leaving old
    // data behind them in the buffer.
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return hex_lower(md, len);
}

}  // namespace wendrel::app
