#include "ops/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "ops/tree_copy.h"
#include "transport/local_file.h"
#include "transport/partial_ranges.h"

namespace wendrel {
namespace {

// A local file as a claim names it: inode, length, last-write time (ns).
struct ClaimedFile {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const ClaimedFile&) const = default;
};

std::optional<ClaimedFile> identify(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ClaimedFile{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string identity_text(const ClaimedFile& id) {
  return std::to_string(id.inode) + " " + std::to_string(id.size) + " " + std::to_string(id.mtime_ns);
}

// "t PID": the temporaries of a download that process PID was running.
// "d INODE SIZE MTIME_NS RSIZE RMTIME": a kept partial download, and the
// remote file its bytes came from (length, modification time in seconds).
// Claims made before the remote file was named end after MTIME_NS; they
// still name the partial file (clearing the row removes it), but nothing
// tells which remote file it is part of, so it is never continued.
// "u SENT INODE SIZE MTIME_NS": an in-place upload that had sent SENT bytes
// of the local file so identified.
struct Claim {
  char kind = 0;
  std::uint64_t sent = 0;
  long long pid = 0;
  ClaimedFile file;
  std::optional<RemoteFileInfo> source;  // 'd': the remote file, when named
};

std::optional<Claim> parse_claim(const std::string& text) {
  Claim c;
  unsigned long long a = 0, b = 0, d = 0;
  long long e = 0, f = 0;
  int used = 0;
  if (text.size() > 2 && text[0] == 't' && std::sscanf(text.c_str(), "t %lld%n", &e, &used) == 1 &&
      static_cast<std::size_t>(used) == text.size() && e > 0) {
    c.kind = 't';
    c.pid = e;
    return c;
  }
  if (text.size() > 2 && text[0] == 'd' &&
      std::sscanf(text.c_str(), "d %llu %llu %lld %llu %lld%n", &a, &b, &e, &d, &f, &used) == 5 &&
      static_cast<std::size_t>(used) == text.size()) {
    c.kind = 'd';
    c.file = {a, b, e};
    c.source = RemoteFileInfo{d, f};
    return c;
  }
  if (text.size() > 2 && text[0] == 'd' && std::sscanf(text.c_str(), "d %llu %llu %lld%n", &a, &b, &e, &used) == 3 &&
      static_cast<std::size_t>(used) == text.size()) {
    c.kind = 'd';
    c.file = {a, b, e};
    return c;
  }
  if (text.size() > 2 && text[0] == 'u' &&
      std::sscanf(text.c_str(), "u %llu %llu %llu %lld%n", &a, &b, &d, &e, &used) == 4 &&
      static_cast<std::size_t>(used) == text.size()) {
    c.kind = 'u';
    c.sent = a;
    c.file = {b, d, e};
    return c;
  }
  return std::nullopt;
}

// The length and time of the remote file, from the server's answer for the
// file itself or else its folder's listing (every back end lists); none when
// it cannot be told, length 0 when there is no such file. A failure means the
// server could not be asked at all (its connection is gone, and could not be
// made again): what a claim names can then be neither continued nor given up.
Result<std::optional<RemoteFileInfo>> remote_file(Transport& transport, const std::string& path) {
  if (auto info = transport.file_info(path)) return std::optional<RemoteFileInfo>(*info);
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto listed = transport.list(folder);
  if (!listed) {
    if (listed.error().kind() == ErrorKind::Connection || !transport.keepalive().ok()) return std::move(listed).error();
    return std::optional<RemoteFileInfo>{};
  }
  if (const FileEntry* e = find_remote_file(*listed, name)) return std::optional<RemoteFileInfo>({e->size, e->mtime});
  return std::optional<RemoteFileInfo>(RemoteFileInfo{});
}

// Whether two answers describe the same remote file: the same length and
// the same time. A file whose time the server does not tell can't be told
// from another of its length, so it is never the same.
bool same_remote_file(const RemoteFileInfo& a, const RemoteFileInfo& b) {
  return a.size == b.size && a.mtime && b.mtime && *a.mtime == *b.mtime;
}

// A download's claim: the partial file kept ("d" and its identity), and the
// remote file its bytes came from when the server gave that file's time.
std::string download_claim(const std::string& partial_identity, const std::optional<RemoteFileInfo>& source) {
  std::string claim = "d " + partial_identity;
  if (source && source->mtime) claim += " " + std::to_string(source->size) + " " + std::to_string(*source->mtime);
  return claim;
}

// The remote file the ranges recorded on a partial file moved in segments
// came from; none for a partial without a record.
std::optional<RemoteFileInfo> recorded_source(const std::string& partial) {
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  const auto record = read_partial_record(fd);
  ::close(fd);
  if (!record || record->mtime < 0) return std::nullopt;
  return RemoteFileInfo{record->size, record->mtime};
}

// How far past the highest count its progress saw an in-place upload may
// have handed bytes to the server before its line broke: the block being
// written when the write failed, or the writes still in flight.
constexpr std::uint64_t kUncountedMost = 8ULL << 20;
// What a resume reads back before the point where it continues.
constexpr std::uint64_t kReadBackBlock = 64 * 1024;
// The most a read-back takes in past its end (bytes the lost connection
// still delivered meanwhile) before it counts as another file.
constexpr std::uint64_t kReadBackPast = 16ULL << 20;

// A folder of our own for one read-back, removed with what is in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/wendrel-check-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whether the remote file holds the local file's own bytes from `from` on,
// at least up to `to`: read back through a resumed download of the remote
// file into a scratch file that is `from` bytes long (holding nothing), so
// that every back end that resumes downloads can answer, and compared.
// Anything that cannot be read or compared answers false.
bool holds_local_bytes(Transport& transport, const std::string& remote, const std::string& local, std::uint64_t from,
                       std::uint64_t to) {
  ScratchFolder scratch;
  if (scratch.path().empty()) return false;
  const std::string target = scratch.path() + "/read-back";
  {
    const int fd = ::open(LocalDownload::partial_name(target).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool sized = ::ftruncate(fd, static_cast<off_t>(from)) == 0;
    ::close(fd);
    if (!sized) return false;
  }
  // Bytes before `from` (a server that started the file again) or far past
  // `to` are not the ones asked for.
  auto read = transport.resume_download(remote, target, from, [&](std::uint64_t done, std::uint64_t) {
    return done > from && done <= to + kReadBackPast;
  });
  if (!read || *read < to) return false;
  auto back = LocalFile::open_read(target);
  auto mine = LocalFile::open_read(local);
  if (!back || !mine || !back->seek(from) || !mine->seek(from)) return false;
  const std::size_t block = 256 * 1024;
  auto a = std::make_unique<char[]>(block);
  auto b = std::make_unique<char[]>(block);
  for (std::uint64_t left = *read - from; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block));
    auto got_a = back->read_full(a.get(), n);
    auto got_b = mine->read_full(b.get(), n);
    if (!got_a || !got_b || *got_a != n || *got_b != n || std::memcmp(a.get(), b.get(), n) != 0) return false;
    left -= n;
  }
  return true;
}

}  // namespace

std::string claim_for_partial(const std::string& local_target, const std::optional<RemoteFileInfo>& source) {
  const auto kept = identify(LocalDownload::partial_name(local_target));
  if (!kept) return {};
  return download_claim(identity_text(*kept), source);
}

std::string claim_for_running_download() { return "t " + std::to_string(::getpid()); }

void drop_claimed_partial(const std::string& local_target, const std::string& claim) {
  const auto c = parse_claim(claim);
  // This process removes its own temporaries itself (a row of this run has
  // nothing to drop, and clearing many rows reads no folder for them).
  if (c && c->kind == 't') {
    if (c->pid != static_cast<long long>(::getpid()))
      remove_orphan_download_temps(local_target, static_cast<long>(c->pid));
    return;
  }
  if (!c || c->kind != 'd') return;
  const std::string partial = LocalDownload::partial_name(local_target);
  if (identify(partial) == c->file) ::unlink(partial.c_str());
}

std::string claim_for_upload(const std::string& local, std::uint64_t sent) {
  const auto file = identify(local);
  return file ? "u " + std::to_string(sent) + " " + identity_text(*file) : std::string();
}

FileTransfer::FileTransfer(Transport& transport, FileTransferJob job) : transport_(transport), job_(std::move(job)) {
  const TransportFeatures features = transport_.features();
  const std::optional<Claim> claim = parse_claim(job_.claim);
  if (job_.upload) {
    atomic_upload_ = job_.options.atomic_uploads;
    if (!claim || claim->kind != 'u' || !features.resume_upload) return;
    // The local file must be the one that was being sent, and the remote one
    // no longer than it.
    const auto local = identify(job_.local);
    if (!local || *local != claim->file) return;
    auto remote = remote_file(transport_, job_.remote);
    if (!remote) {
      unchecked_ = std::move(remote).error();
      return;
    }
    if (!*remote) return;
    const std::uint64_t there = (*remote)->size;
    if (there == 0 || there > local->size) return;
    // A resume that appends continues only what it can tell is all there:
    // exactly the bytes sent. Fewer may mean the rest is still on its way
    // from the lost connection, and would land twice.
    if (!features.resume_upload_at_offset && there != claim->sent) return;
    // More than was counted: what the attempt handed over when the line
    // broke (the block being written, the writes in flight), no more.
    if (there > claim->sent && there - claim->sent > kUncountedMost) return;
    // What is there must be this file's bytes: another writer may have
    // replaced the file since. The bytes past the count and the block before
    // the resume point are read back and compared.
    const std::uint64_t counted = std::min(there, claim->sent);
    const std::uint64_t from = counted - std::min(counted, kReadBackBlock);
    if (!holds_local_bytes(transport_, job_.remote, job_.local, from, there)) return;
    resume_ = true;
    present_ = there;
    sent_ = there;
    return;
  }
  const std::string partial = LocalDownload::partial_name(job_.local);
  const auto kept = identify(partial);
  if (kept && claim && claim->kind == 'd' && features.resume_download && *kept == claim->file) {
    // Continued only while the remote file is the one its bytes came from;
    // a partial of another version (or of a claim that does not say which)
    // is no part of the file now there, and goes.
    if (claim->source) {
      auto now = remote_file(transport_, job_.remote);
      if (!now) {
        unchecked_ = std::move(now).error();
        return;
      }
      if (*now && same_remote_file(**now, *claim->source)) {
        resume_ = true;
        present_ = kept->size;
        source_ = claim->source;
        return;
      }
    }
    ::unlink(partial.c_str());
    return;
  }
  if (kept) foreign_partial_ = identity_text(*kept);
}

Result<std::uint64_t> FileTransfer::run(const ProgressFn& progress) {
  if (unchecked_) return *unchecked_;
  streamed_ = true;
  ProgressFn counted = [this, &progress](std::uint64_t done, std::uint64_t total) {
    sent_ = std::max(sent_, done);
    return progress(done, total);
  };
  if (job_.upload)
    return resume_ ? transport_.resume_upload(job_.local, job_.remote, counted)
                   : transport_.upload(job_.local, job_.remote, counted, job_.options);
  if (!resume_) return transport_.download(job_.remote, job_.local, counted);
  // The remote file was looked at before the resume opened it (and a
  // reconnect opens it again): should it have been replaced in between, the
  // resume stops at its first block, which a cancel drops with the kept
  // partial, and the old file stays.
  std::optional<bool> told;  // set once the resume was stopped: whether the server said what it opened
  ProgressFn checked = [&](std::uint64_t done, std::uint64_t total) {
    const auto seen = transport_.download_source(job_.remote);
    if (!seen || !same_remote_file(*seen, *source_)) {
      told = seen.has_value();
      return false;
    }
    return counted(done, total);
  };
  Result<std::uint64_t> result = transport_.resume_download(job_.remote, job_.local, present_, checked);
  if (told && !result && result.error().kind() == ErrorKind::Cancelled)
    return CoreError::protocol(
        (*told ? job_.remote + " changed on the server as its download resumed"
               : "the server did not tell the length and time of " + job_.remote + " as its download resumed") +
        "; what was kept of it is dropped, and a retry downloads it afresh");
  return result;
}

Result<std::uint64_t> transfer_file(Transport& transport, const FileTransferJob& job, const ProgressFn& progress) {
  FileTransferJob once = job;
  once.claim.clear();
  FileTransfer transfer(transport, std::move(once));
  Result<std::uint64_t> result = transfer.run(progress);
  // Nothing retries this transfer with a claim (a folder walk or a sync
  // pass starts every file afresh): what it kept would be nobody's.
  if (!result && !job.upload) drop_claimed_partial(job.local, transfer.claim_after_failure());
  return result;
}

Result<std::uint64_t> transfer_file(Transport& transport, const FileTransferJob& job) {
  return transfer_file(transport, job, [](std::uint64_t, std::uint64_t) { return true; });
}

std::string FileTransfer::claim_after_failure() const {
  // Nothing was moved, and what the claim names is as it was.
  if (unchecked_) return job_.claim;
  if (job_.upload) {
    // An atomic upload leaves nothing at the target; an in-place one that
    // never reported a block may have failed before it opened the target,
    // which then still holds the old file.
    if ((atomic_upload_ && !resume_) || sent_ == 0 || !transport_.features().resume_upload) return {};
    return claim_for_upload(job_.local, sent_);
  }
  if (!transport_.features().resume_download) return {};
  const std::string partial = LocalDownload::partial_name(job_.local);
  const auto kept = identify(partial);
  if (!kept) return {};
  const std::string text = identity_text(*kept);
  // A partial that was there before and that this attempt did not continue
  // belongs to someone else (or to nobody).
  if (!resume_ && text == foreign_partial_) return {};
  // The remote file its bytes came from: the record of a download moved in
  // segments, else what the server said as this attempt opened the file,
  // else (a resume that failed before it read anything) the file the claim
  // named. Without one the claim still names the partial, so that clearing
  // the row removes it, but no retry continues it.
  std::optional<RemoteFileInfo> source = recorded_source(partial);
  if (!source && streamed_) source = transport_.download_source(job_.remote);
  if (!source && resume_) source = source_;
  return download_claim(text, source);
}

}  // namespace wendrel
