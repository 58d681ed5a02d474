#include "checksum/checksums.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <utility>

#include "archive/shell_quote.h"
#include "checksum/sha256_file.h"
#include "runtime/app_paths.h"
#include "sessions/session_commands.h"
#include "tempdir/private_temp_dir.h"

namespace wendrel::app {
namespace {

std::atomic<std::uint64_t> g_download_counter{0};
constexpr const char* kSumPrefix = "wen-sum-";

// The remote file's length, when the server tells it: asked directly where
// the protocol can, else read from its folder's listing.
std::optional<std::uint64_t> remote_size(Transport& t, const std::string& path) {
  if (auto info = t.file_info(path); info.ok()) return info->size;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
  auto listed = t.list(slash == 0 ? "/" : path.substr(0, slash));
  if (!listed.ok()) return std::nullopt;
  const std::string leaf = path.substr(slash + 1);
  for (const FileEntry& e : *listed)
    if (e.name == leaf && !e.is_dir) return e.size;
  return std::nullopt;
}

// Removes what a run that ended without clearing up (killed, crashed) left
// in the folder: copies, and the partial files of their downloads, whose
// process is gone.
void remove_orphans(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const std::size_t at = name.find(kSumPrefix);
    if (at != 0 && at != 1) continue;  // "wen-sum-…" or its partial ".wen-sum-…"
    const long pid = std::strtol(name.c_str() + at + std::char_traits<char>::length(kSumPrefix), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    (void)::unlink((folder + "/" + name).c_str());
  }
  ::closedir(d);
}

// Where downloads for a checksum go: a folder of our own in the user's cache
// folder, which lives on the disk, not in the RAM-backed runtime folder that
// holds the private temporary folder. Nothing when it cannot be made or is
// not a real folder that only we may enter.
std::optional<std::string> download_folder(std::string* error) {
  auto cache = app_cache_dir();
  if (!cache) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*cache, ec);
  const std::string folder = (*cache / "checksums").string();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = os_error_text(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    *error = "“" + folder + "” is not a folder of this user's alone";
    return std::nullopt;
  }
  remove_orphans(folder);
  return folder;
}

std::string mib_text(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// A new, empty file that is removed when this goes away.
class DownloadCopy {
 public:
  static std::optional<DownloadCopy> create(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = os_error_text(errno);
      return std::nullopt;
    }
    ::close(fd);
    return DownloadCopy(path);
  }
  DownloadCopy(DownloadCopy&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  DownloadCopy& operator=(DownloadCopy&&) = delete;
  DownloadCopy(const DownloadCopy&) = delete;
  DownloadCopy& operator=(const DownloadCopy&) = delete;
  ~DownloadCopy() {
    if (!path_.empty()) (void)::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  explicit DownloadCopy(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

Result<ChecksumResult> by_download(Transport& t, const std::string& path) {
  const std::string name =
      kSumPrefix + std::to_string(::getpid()) + "-" + std::to_string(g_download_counter.fetch_add(1));
  std::string err;
  auto folder = download_folder(&err);
  if (!folder && !err.empty()) return CoreError::io_message(err);
  if (!folder) folder = private_temp_dir(&err);  // no cache folder (no HOME)
  if (!folder) return CoreError::io_message(err);
  // The whole file is stored before it is hashed: refuse at once when it
  // cannot fit, instead of filling the disk and failing at the end.
  if (auto size = remote_size(t, path)) {
    struct statvfs fs {};
    if (::statvfs(folder->c_str(), &fs) == 0) {
      const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
      if (*size > free)
        return CoreError::io_message("not enough free space in “" + *folder +
                                     "” to download the file for its checksum (" + mib_text(*size) + " needed, " +
                                     mib_text(free) + " free)");
    }
  }
  auto file = DownloadCopy::create(*folder + "/" + name, &err);  // deleted when it goes out of scope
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
    if (!r.ok()) return Reply::fail(r.error());
    return serialize_checksum_result(*r);
  });
}

Reply local_checksum(const std::string& path) {
  auto hash = sha256_file(path);
  if (!hash.ok()) return Reply::fail(hash.error());
  return serialize_checksum_result(ChecksumResult{*hash, "local"});
}

}  // namespace wendrel::app
