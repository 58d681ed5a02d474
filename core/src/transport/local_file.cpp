#include "transport/local_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "base/records.h"
#include "transport/receive_loop.h"

namespace wendrel {
namespace {

// The download temporaries this process is writing now, so that a sweep for
// those of ended processes never takes one of them.
std::mutex g_live_temps_lock;
std::set<std::string> g_live_temps;

void mark_live(const std::string& temp) {
  std::lock_guard<std::mutex> g(g_live_temps_lock);
  g_live_temps.insert(temp);
}

void unmark_live(const std::string& temp) {
  std::lock_guard<std::mutex> g(g_live_temps_lock);
  g_live_temps.erase(temp);
}

bool all_digits(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Whether the temporary at path, made by process pid, has no process left
// that writes it.
bool owner_gone(const std::string& path, long pid) {
  if (pid == static_cast<long>(::getpid())) {
    std::lock_guard<std::mutex> g(g_live_temps_lock);
    return g_live_temps.count(path) == 0;
  }
  // A process that exists but is not ours (EPERM) is left alone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The folder part of a path (up to and including its last "/", empty when
// it has none) and its last name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

Result<std::string> download_place(const std::string& path) {
  // As far as the system itself follows links in a path.
  constexpr int kMaxLinks = 40;
  std::string at = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
      if (n < 0) return CoreError::io_errno();
      if (static_cast<std::size_t>(n) < to.size()) {
        to.resize(static_cast<std::size_t>(n));
        break;
      }
      to.resize(to.size() * 2);
    }
    if (to.empty()) return CoreError::io_os(ENOENT);
    // A relative link is read from the folder the link is in.
    if (to.front() != '/') to = split_path(at).first + to;
    at = std::move(to);
  }
  return CoreError::io_os(ELOOP);
}

namespace {

// The file a download onto path writes, or path itself when that cannot be
// told.
std::string place_or_path(const std::string& path) {
  auto place = download_place(path);
  return place ? std::move(place).value() : path;
}

// The kept partial of a download of the file at place (links resolved).
std::string partial_beside(const std::string& place) {
  const auto [dir, name] = split_path(place);
  return dir + transfer_temp_leaf(name, "0.0");
}

// What a name of a temporary begins with for the file name: ".<name>.wen-part."
// and, for a long name, the same with its shortened stem (a temporary of a
// name near the limit may be in either form, as its tag's length decides).
std::vector<std::string> temp_prefixes(const std::string& name) {
  // The shortest tag ("1.0") and the longest (a 10-digit process id, "."
  // and a 20-digit counter).
  const std::string shortest = "1.0", longest(31, '0');
  std::vector<std::string> out;
  if (!temp_leaf_is_shortened(name, shortest)) out.push_back("." + name + ".wen-part.");
  if (temp_leaf_is_shortened(name, longest)) out.push_back("." + shortened_temp_stem(name) + ".wen-part.");
  return out;
}

}  // namespace

std::vector<std::string> orphan_download_temps(const std::string& target, std::optional<long> pid) {
  std::vector<std::string> found;
  const auto [dir, leaf] = split_path(place_or_path(target));
  const std::vector<std::string> prefixes = temp_prefixes(leaf);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return found;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const auto prefix = std::find_if(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
      return name.size() > p.size() && name.compare(0, p.size(), p) == 0;
    });
    if (prefix == prefixes.end()) continue;
    const std::string rest = name.substr(prefix->size());
    const auto dot = rest.find('.');
    if (dot == std::string::npos || !all_digits(rest.substr(0, dot)) || !all_digits(rest.substr(dot + 1))) continue;
    // Process 0 names the kept partial file, which claims own.
    const long owner = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
    if (owner <= 0 || (pid && *pid != owner)) continue;
    const std::string path = dir + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (owner_gone(path, owner)) found.push_back(path);
  }
  ::closedir(d);
  return found;
}

void remove_orphan_download_temps(const std::string& target, std::optional<long> pid) {
  for (const std::string& path : orphan_download_temps(target, pid)) ::unlink(path.c_str());
}

namespace {

// The folders this process has swept already: a folder is read once per
// run, not once per file downloaded into it (a folder of many files would
// be read as many times), since a process that ends while this one runs
// leaves nothing new there (one instance runs per user).
std::mutex g_swept_lock;
std::set<std::string> g_swept;

// Removes the temporaries of every download into the target's folder whose
// process is gone, the first time this process downloads into the folder.
void sweep_folder_once(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  {
    std::lock_guard<std::mutex> g(g_swept_lock);
    if (!g_swept.insert(dir).second) return;
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> gone;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!is_transfer_temp_name(name)) continue;
    // ".<name>.wen-part.<pid>.<n>"; process 0 names a kept partial file,
    // which claims own.
    const long owner = std::strtol(name.c_str() + name.rfind(".wen-part.") + 10, nullptr, 10);
    if (owner <= 0) continue;
    const std::string path = dir + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && owner_gone(path, owner)) gone.push_back(path);
  }
  ::closedir(d);
  for (const std::string& path : gone) ::unlink(path.c_str());
}

}  // namespace

Result<LocalFile> LocalFile::open_with(const std::string& path, int flags, unsigned mode) {
  // A NUL would cut the path short and name another file.
  if (path.find('\0') != std::string::npos) return CoreError::io_os(EINVAL);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return CoreError::io_errno();
  return LocalFile(fd);
}

Result<LocalFile> LocalFile::open_read(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer forever.
  auto f = open_with(path, O_RDONLY | O_NONBLOCK);
  if (!f) return f;
  struct stat st {};
  if (::fstat(f->fd_, &st) != 0) return CoreError::io_errno();
  // A folder opens for reading too, but fails only at the first read: by
  // then an in-place upload would have truncated the remote file.
  if (S_ISDIR(st.st_mode)) return CoreError::io_os(EISDIR);
  if (!S_ISREG(st.st_mode)) return CoreError::io_message(path + " is not a regular file");
  const int fl = ::fcntl(f->fd_, F_GETFL);
  if (fl < 0 || ::fcntl(f->fd_, F_SETFL, fl & ~O_NONBLOCK) != 0) return CoreError::io_errno();
  return f;
}

Result<LocalFile> LocalFile::open_append(const std::string& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_APPEND);
}

Result<LocalFile> LocalFile::create_new(const std::string& path, unsigned mode) {
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

LocalFile& LocalFile::operator=(LocalFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> LocalFile::read(char* dst, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd_, dst, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return CoreError::io_errno();
  }
}

Result<std::size_t> LocalFile::read_full(char* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = read(dst + got, n - got);
    if (!r) return r;
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

Status LocalFile::write_all(const char* src, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, src, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return CoreError::io_errno();
    }
    src += w;
    n -= static_cast<std::size_t>(w);
  }
  return ok_status();
}

Status LocalFile::write_at(const char* src, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_, src, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return CoreError::io_errno();
    }
    src += w;
    offset += static_cast<std::uint64_t>(w);
    n -= static_cast<std::size_t>(w);
  }
  return ok_status();
}

Status LocalFile::truncate(std::uint64_t length) {
  while (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
    if (errno != EINTR) return CoreError::io_errno();
  return ok_status();
}

Status LocalFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return CoreError::io_errno();
  return ok_status();
}

Result<LocalFile::Info> LocalFile::info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return CoreError::io_errno();
  return Info{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

Status LocalFile::set_mtime(std::int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return CoreError::io_errno();
  return ok_status();
}

Status LocalFile::sync() {
  while (::fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    // Some file systems (pipes aside, which are never written here) cannot
    // sync; that is no failure of the content.
    if (errno == EINVAL || errno == EROFS) return ok_status();
    return CoreError::io_errno();
  }
  return ok_status();
}

void LocalFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0 || length == 0) return;
  (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

Status LocalFile::close() {
  if (fd_ < 0) return ok_status();
  const int fd = std::exchange(fd_, -1);
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return CoreError::io_errno();
  return ok_status();
}

Result<LocalDownload> LocalDownload::start(const std::string& path, bool resume) {
  // A download onto a link writes the file the link names, beside it.
  auto place = download_place(path);
  if (!place) return std::move(place).error();
  const std::string& target = *place;
  LocalDownload d;
  d.target_ = target;
  // What an ended process left in this folder is nobody's now.
  sweep_folder_once(target);
  if (resume) {
    // A partial download kept by an earlier attempt is continued and then
    // renamed over the target; the target stays as it was until then.
    const std::string partial = partial_beside(target);
    struct stat pst {};
    if (::lstat(partial.c_str(), &pst) == 0 && S_ISREG(pst.st_mode)) {
      auto f = LocalFile::open_append(partial);
      if (!f) return std::move(f).error();
      d.offset_ = static_cast<std::uint64_t>(pst.st_size);
      // A file moved in segments holds its bytes in ranges: only its
      // contiguous prefix may be continued at the end.
      if (auto record = read_partial_record(f->fd_)) {
        d.offset_ = std::min(d.offset_, contiguous_prefix(record->done));
        WENDREL_TRY(f->truncate(d.offset_));
        remove_partial_record(f->fd_);
      }
      d.temp_ = partial;
      d.file_ = std::move(f).value();
      return d;
    }
    // Without a kept partial there is nothing of this download to continue:
    // the target is the user's old file (fresh downloads never write into
    // it), so it starts afresh under a temporary name like any download.
  }
  // A new file gets the permissions of the one it replaces.
  unsigned mode = 0666;
  struct stat st {};
  const bool found = ::stat(target.c_str(), &st) == 0;
  // Refused before any byte moves, not at the final rename: a folder, and a
  // name longer than the disk takes (a server may hold one, S3 keys of up to
  // 1024 bytes), whose temporary would fit.
  if (found && S_ISDIR(st.st_mode)) return CoreError::io_os(EISDIR);
  if (!found && errno == ENAMETOOLONG) return CoreError::io_os(ENAMETOOLONG);
  const bool existed = found && S_ISREG(st.st_mode);
  if (existed) mode = st.st_mode & 07777;
  // The counter makes the name unique in this process; O_EXCL guards
  // against anything else that chose it.
  for (int attempt = 0;; ++attempt) {
    std::string temp = temp_upload_name(target);
    mark_live(temp);
    auto f = LocalFile::create_new(temp, mode);
    if (!f) unmark_live(temp);
    if (f) {
      d.temp_ = std::move(temp);
      d.file_ = std::move(f).value();
      // The creation mode passed the umask; the old file's mode is kept as it
      // was.
      if (existed) (void)::fchmod(d.file_.fd_, static_cast<mode_t>(mode));
      return d;
    }
    if (f.error().os_code() != EEXIST || attempt >= 8) return std::move(f).error();
  }
}

std::optional<LocalDownload> LocalDownload::resume_ranges(const std::string& path, PartialRecord& record) {
  auto place = download_place(path);
  if (!place) return std::nullopt;
  const std::string& target = *place;
  const std::string partial = partial_beside(target);
  struct stat pst {};
  if (::lstat(partial.c_str(), &pst) != 0 || !S_ISREG(pst.st_mode)) return std::nullopt;
  auto f = LocalFile::open_with(partial, O_WRONLY);
  if (!f) return std::nullopt;
  auto found = read_partial_record(f->fd_);
  if (!found) return std::nullopt;
  record = *found;
  LocalDownload d;
  d.target_ = target;
  d.temp_ = partial;
  d.file_ = std::move(f).value();
  d.ranged_ = true;
  return d;
}

Status LocalDownload::restart() {
  WENDREL_TRY(file_.truncate(0));
  offset_ = 0;
  return ok_status();
}

void LocalDownload::keep_ranges(const PartialRecord& record) {
  keep_ = true;
  ranged_ = true;
  // The record must not claim bytes the disk may not hold after a crash.
  if (file_.sync() && write_partial_record(file_.fd_, record)) return;
  remove_partial_record(file_.fd_);
  (void)file_.truncate(contiguous_prefix(record.done));
}

std::string LocalDownload::partial_name(const std::string& target) { return partial_beside(place_or_path(target)); }

void LocalDownload::failed(const CoreError& why) {
  if (why.kind() == ErrorKind::Cancelled) {
    keep_ = false;
    drop_ = true;
  } else {
    keep_partial();
  }
}

LocalDownload::~LocalDownload() {
  if (done_ || temp_.empty()) return;
  (void)file_.close();
  const std::string partial = partial_beside(target_);
  if (temp_ == partial) {
    // A resumed partial file stays for the next attempt, unless the attempt
    // was cancelled.
    if (drop_) ::unlink(temp_.c_str());
    return;
  }
  const bool kept = keep_ && ::rename(temp_.c_str(), partial.c_str()) == 0;
  if (!kept) ::unlink(temp_.c_str());
  unmark_live(temp_);
}

Status LocalDownload::finish(std::optional<std::int64_t> mtime) {
  if (mtime && *mtime > 0) (void)file_.set_mtime(*mtime);
  if (ranged_) remove_partial_record(file_.fd_);
  if (!temp_.empty()) WENDREL_TRY(file_.sync());
  WENDREL_TRY(file_.close());
  if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) return CoreError::io_errno();
  done_ = true;
  const std::string partial = partial_beside(target_);
  if (temp_ != partial) unmark_live(temp_);
  // The target is whole now: a partial kept by an earlier, failed download
  // of it can no longer be continued into anything and would stay behind.
  if (temp_ != partial) ::unlink(partial.c_str());
  return ok_status();
}

Result<std::uint64_t> receive_download(const std::string& local, bool resume, const DownloadSource& source,
                                       const ByteMover& move) {
  auto out = LocalDownload::start(local, resume);
  if (!out) return std::move(out).error();
  // A partial file longer than the remote one is no part of it.
  if (source.size && out->offset() > *source.size) WENDREL_TRY(out->restart());
  const std::uint64_t offset = out->offset();
  Result<std::uint64_t> count = move(out->file(), offset);
  if (count)
    if (Status whole = check_received_length(source.size, offset + *count); !whole) count = std::move(whole).error();
  if (!count) {
    // A fresh file that got no byte holds nothing to continue.
    const auto reached = out->file().info();
    const bool got_bytes = reached && reached->size > 0;
    if (source.resumable && (got_bytes || count.error().kind() == ErrorKind::Cancelled)) out->failed(count.error());
    return std::move(count).error();
  }
  WENDREL_TRY(out->finish(source.mtime));
  return offset + *count;
}

UploadTarget UploadTarget::choose(const std::string& remote, const TransferOptions& options) {
  const bool atomic = options.atomic_uploads;
  return {atomic, atomic ? temp_upload_name(remote) : remote};
}

bool is_transfer_temp_name(const std::string& name) {
  // "." name ".wen-part." digits "." digits
  if (name.size() < 2 || name[0] != '.') return false;
  const auto tag = name.rfind(".wen-part.");
  if (tag == std::string::npos || tag < 1) return false;
  const std::string rest = name.substr(tag + 10);
  const auto dot = rest.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= rest.size()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (i != dot && !std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
  return true;
}

}  // namespace wendrel
