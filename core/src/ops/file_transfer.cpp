#include "ops/file_transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "ops/tree_copy.h"
#include "transport/local_file.h"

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
// "d INODE SIZE MTIME_NS": a kept partial download.
// "u SENT INODE SIZE MTIME_NS": an in-place upload that had sent SENT bytes
// of the local file so identified.
struct Claim {
  char kind = 0;
  std::uint64_t sent = 0;
  long long pid = 0;
  ClaimedFile file;
};

std::optional<Claim> parse_claim(const std::string& text) {
  Claim c;
  unsigned long long a = 0, b = 0, d = 0;
  long long e = 0;
  int used = 0;
  if (text.size() > 2 && text[0] == 't' && std::sscanf(text.c_str(), "t %lld%n", &e, &used) == 1 &&
      static_cast<std::size_t>(used) == text.size() && e > 0) {
    c.kind = 't';
    c.pid = e;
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

// The length of the remote file, from its folder's listing (every back end
// lists); none when it cannot be told, 0 when there is no such file.
std::optional<std::uint64_t> remote_length(Transport& transport, const std::string& path) {
  if (auto info = transport.file_info(path)) return info->size;
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto listed = transport.list(folder);
  if (!listed) return std::nullopt;
  if (const FileEntry* e = find_remote_file(*listed, name)) return e->size;
  return 0;
}

}  // namespace

std::string claim_for_partial(const std::string& local_target) {
  const auto kept = identify(LocalDownload::partial_name(local_target));
  return kept ? "d " + identity_text(*kept) : std::string();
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
    // no longer than what was sent of it: then all it holds came from here.
    const auto local = identify(job_.local);
    if (!local || *local != claim->file) return;
    const auto there = remote_length(transport_, job_.remote);
    if (!there || *there == 0 || *there > claim->sent || *there > local->size) return;
    // A resume that appends continues only what it can tell is all there:
    // exactly the bytes sent. Fewer may mean the rest is still on its way
    // from the lost connection, and would land twice.
    if (!features.resume_upload_at_offset && *there != claim->sent) return;
    resume_ = true;
    present_ = *there;
    sent_ = *there;
    return;
  }
  const std::string partial = LocalDownload::partial_name(job_.local);
  const auto kept = identify(partial);
  if (kept && claim && claim->kind == 'd' && features.resume_download && *kept == claim->file) {
    resume_ = true;
    present_ = kept->size;
    return;
  }
  if (kept) foreign_partial_ = identity_text(*kept);
}

Result<std::uint64_t> FileTransfer::run(const ProgressFn& progress) {
  ProgressFn counted = [this, &progress](std::uint64_t done, std::uint64_t total) {
    sent_ = std::max(sent_, done);
    return progress(done, total);
  };
  if (job_.upload)
    return resume_ ? transport_.resume_upload(job_.local, job_.remote, counted)
                   : transport_.upload(job_.local, job_.remote, counted, job_.options);
  return resume_ ? transport_.resume_download(job_.remote, job_.local, present_, counted)
                 : transport_.download(job_.remote, job_.local, counted);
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
  if (job_.upload) {
    // An atomic upload leaves nothing at the target; an in-place one that
    // never reported a block may have failed before it opened the target,
    // which then still holds the old file.
    if ((atomic_upload_ && !resume_) || sent_ == 0 || !transport_.features().resume_upload) return {};
    return claim_for_upload(job_.local, sent_);
  }
  if (!transport_.features().resume_download) return {};
  const auto kept = identify(LocalDownload::partial_name(job_.local));
  if (!kept) return {};
  const std::string text = identity_text(*kept);
  // A partial that was there before and that this attempt did not continue
  // belongs to someone else (or to nobody).
  if (!resume_ && text == foreign_partial_) return {};
  return "d " + text;
}

}  // namespace wendrel
