#include "checksum/checksums.h"

#include <unistd.h>

#include <atomic>

#include "archive/shell_quote.h"
#include "checksum/sha256_file.h"
#include "sessions/session_commands.h"
#include "tempdir/private_temp_dir.h"

namespace wendrel::app {
namespace {

std::atomic<std::uint64_t> g_download_counter{0};

Result<ChecksumResult> by_download(Transport& t, const std::string& path) {
  const std::string name =
      "wen-sum-" + std::to_string(::getpid()) + "-" + std::to_string(g_download_counter.fetch_add(1));
  std::string err;
  auto file = TempFile::create(name, &err);  // deleted when it goes out of scope
  if (!file) return CoreError::io_message(err);
  auto got = t.download_no_progress(path, file->path());
  if (!got.ok()) return got.error();
  auto hash = sha256_file(file->path());
  if (!hash.ok()) return hash.error();
  return ChecksumResult{*hash, "download"};
}

}  // namespace

std::string server_digest(const ExecOutput& out) {
  const std::string& s = out.stdout_text;
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  std::string word = s.substr(b, s.find_first_of(ws, b) - b);
  const auto first = word.find_first_not_of('\\');
  word = first == std::string::npos ? std::string() : word.substr(first);
  if (word.size() != 64) return {};
  for (char& c : word) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return word;
}

Reply remote_checksum(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) {
    // The path follows "--", so a path beginning with "-" stays a path.
    const std::string q = shell_quote_plain(path);
    if (t.features().exec) {
      auto out = t.exec("sha256sum -- " + q + " 2>/dev/null || shasum -a 256 -- " + q);
      if (out.ok() && out->exit_code == 0) {
        std::string hash = server_digest(*out);
        if (!hash.empty()) return serialize_checksum_result(ChecksumResult{std::move(hash), "server"});
      }
    }
    auto r = by_download(t, path);
    if (!r.ok()) return Reply::fail(format_core_error(r.error()));
    return serialize_checksum_result(*r);
  });
}

Reply local_checksum(const std::string& path) {
  auto hash = sha256_file(path);
  if (!hash.ok()) return Reply::fail(format_core_error(hash.error()));
  return serialize_checksum_result(ChecksumResult{*hash, "local"});
}

}  // namespace wendrel::app
