// Downloads, uploads, their resumes and the copy on the server.

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "sftp/sftp_transfer_io.h"
#include "sftp/sftp_transport.h"
#include "transport/receive_loop.h"

namespace wendrel {

namespace {

// A resumed upload writes at offsets into the file as it is, never in append
// mode: the server of a connection that just broke may still be writing the
// last requests it read, and in append mode those and the resumed bytes
// would land after each other. At their offsets both are the same bytes.
constexpr unsigned long kContinueFlags = LIBSSH2_FXF_WRITE;
// How often the final rename of an atomic upload is attempted when another
// upload to the same target moves it at the same moment.
constexpr int kPlaceAttempts = 3;

// What the server says about an open file: its size (0 when absent) and its
// modification time, when it sent one. Nothing when the request failed.
struct RemoteInfo {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
};

std::optional<RemoteInfo> remote_info(SftpHandle& file) {
  LIBSSH2_SFTP_ATTRIBUTES a{};
  const int rc = file.channel().retry([&](LIBSSH2_SFTP*) { return libssh2_sftp_fstat_ex(file.raw(), &a, 0); });
  if (rc != 0) return std::nullopt;
  RemoteInfo info;
  if (a.flags & LIBSSH2_SFTP_ATTR_SIZE) info.size = a.filesize;
  if (a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) info.mtime = static_cast<std::int64_t>(a.mtime);
  return info;
}

// A remote reader that asks for no more than the file is expected to hold,
// plus a little to see its end: libssh2 keeps four times what it is asked
// for in reads outstanding, so a small file asked with the full buffer would
// send hundreds of reads past its end and wait for every answer. The length
// only bounds the asks; reading still goes on until the server says the file
// ended, so a file that grew meanwhile arrives whole.
struct SizedReader {
  RemoteReader& reader;
  std::uint64_t left;
  Result<size_t> read(char* dst, size_t n) {
    constexpr std::uint64_t kPastEnd = 32 * 1024;
    const std::uint64_t bound = left > std::numeric_limits<std::uint64_t>::max() - kPastEnd ? left : left + kPastEnd;
    const size_t ask = static_cast<size_t>(std::min<std::uint64_t>(n, bound));
    auto got = reader.read(dst, ask);
    if (got) left -= std::min<std::uint64_t>(left, *got);
    return got;
  }
};

// How much a copy on the server reads before it writes it (see copy_remote).
constexpr size_t kCopyStretch = 4 * 1024 * 1024;

// Copies one remote file into another on the same SFTP channel. libssh2
// sends a request only as far as the channel's window allows and the rest on
// its next call for the same file, so a write can be left half sent when the
// call returns. A read request sent then would land inside it: the server
// takes the read's bytes as part of the written contents and the write's
// remainder as requests, and drops the session. So reads and writes never
// interleave: a stretch is read, then written, and the writes are waited on
// until the server has acknowledged each one, so none is left half sent
// before the next reads. Read requests are a few dozen bytes each and go out
// whole: by the time the server acknowledged the writes it had taken them off
// the window.
Result<std::uint64_t> copy_remote(RemoteReader& reader, SftpHandle& to) {
  // The stretch read, handed on to the writer as the source of one pump.
  struct Stretch {
    const char* at;
    size_t left;
    Result<size_t> read(char* dst, size_t n) {
      n = std::min(n, left);
      std::memcpy(dst, at, n);
      at += n;
      left -= n;
      return n;
    }
  };
  auto buf = std::make_unique_for_overwrite<char[]>(kCopyStretch);
  std::uint64_t count = 0;
  for (bool end = false; !end;) {
    size_t have = 0;
    while (have < kCopyStretch) {
      auto n = reader.read(buf.get() + have, std::min(kBlockSize, kCopyStretch - have));
      if (!n) return std::move(n).error();
      if (*n == 0) {
        end = true;
        break;
      }
      have += *n;
    }
    // The pump waits for every acknowledgement before it returns.
    Stretch stretch{buf.get(), have};
    auto written = pump_to_remote(stretch, to, [](std::uint64_t) { return true; });
    if (!written) return std::move(written).error();
    count += *written;
  }
  return count;
}

// Copies a local file from its position into a remote one, with progress after each block.
Result<std::uint64_t> local_to_remote(LocalFile& local, SftpHandle& remote, std::uint64_t base, std::uint64_t total,
                                      const ProgressFn& progress) {
  return pump_to_remote(local, remote, [&](std::uint64_t count) { return progress(base + count, total); });
}

}  // namespace

Result<std::uint64_t> SftpTransport::download(const std::string& remote, const std::string& local,
                                              const ProgressFn& progress) {
  return receive(remote, local, false, progress);
}

Result<std::uint64_t> SftpTransport::resume_download(const std::string& remote, const std::string& local,
                                                     std::uint64_t /*size_hint*/, const ProgressFn& progress) {
  return receive(remote, local, true, progress);
}

Result<std::uint64_t> SftpTransport::receive(const std::string& remote, const std::string& local, bool resume,
                                             const ProgressFn& progress) {
  seen_ = {};
  auto file = sftp_open(sftp_, remote, kReadFlags, kFileMode);
  if (!file) return std::move(file).error();
  const auto info = remote_info(*file);
  if (info) seen_ = {remote, RemoteFileInfo{info->size, info->mtime}};
  const std::uint64_t size = info ? info->size : 0;
  const DownloadSource source{info ? std::optional<std::uint64_t>(size) : std::nullopt,
                              info ? info->mtime : std::nullopt};
  return receive_download(local, resume, source, [&](LocalFile& into, std::uint64_t offset) {
    if (offset > 0) seek_remote(*file, offset);
    // Reads are offered more than a block so that libssh2 keeps its full
    // read-ahead in flight.
    RemoteReader remote_reader(*file, offset);
    SizedReader reader{remote_reader,
                       info ? (size > offset ? size - offset : 0) : std::numeric_limits<std::uint64_t>::max() / 2};
    // A file that fits in one block needs no read-ahead room beyond it.
    const size_t room = info && size - std::min(size, offset) < kBlockSize ? 0 : kReadBuffer;
    return receive_into(reader, into, offset, size, progress, room);
  });
}

Result<std::uint64_t> SftpTransport::upload(const std::string& local, const std::string& remote,
                                            const ProgressFn& progress, const TransferOptions& options) {
  auto in = LocalFile::open_read(local);
  if (!in) return std::move(in).error();
  std::uint64_t total = 0;
  std::optional<std::int64_t> mtime;
  if (auto li = in->info()) {
    total = li->size;
    mtime = li->mtime_sec;
  }
  // In a folder this connection just made, a name it never wrote holds no
  // file to look at.
  const bool absent = fresh_.claim_absent(remote);
  UploadTarget chosen = UploadTarget::choose(remote, options);
  const bool atomic = chosen.atomic;
  // An atomic upload onto a symbolic link writes the file the link names:
  // the link stays, and its target is replaced as a whole.
  std::optional<LIBSSH2_SFTP_ATTRIBUTES> old;
  std::string placed_at = remote;
  if (atomic && !absent) {
    auto found = replaced_file(remote);
    if (!found) return std::move(found).error();
    old = found->attrs;
    if (found->path != remote) {
      placed_at = found->path;
      chosen.write_to = temp_upload_name(placed_at);
    }
  }
  const std::string& target = chosen.write_to;

  // The temporary of an atomic upload is created with the mode of the file
  // it replaces, or private (0600) when there is none; its mode is set
  // before it takes the target's place, so the new file never shows more
  // than the old one did, and a script keeps its exec bit.
  long create_mode = kFileMode;
  std::uint32_t final_mode = kFileMode;
  if (atomic) create_mode = kNewTempMode;
  if (atomic && old && (old->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISDIR(old->permissions)) {
    final_mode = static_cast<std::uint32_t>(old->permissions & 0777);
    create_mode = static_cast<long>(final_mode);
  }

  auto file = sftp_open(sftp_, target, kCreateFlags, create_mode);
  if (!file) return std::move(file).error();
  auto count = local_to_remote(*in, *file, 0, total, progress);
  Status closed = count ? close_written(*file) : Status(ok_status());
  if (count && !closed) count = std::move(closed).error();
  if (!count) {
    (void)file->close();
    // The temporary holds a partial copy only: the target is untouched.
    // When it cannot be removed now (the connection died), it is handed to
    // whoever connects again.
    if (atomic && !remove_file(target)) leftovers_.push_back({target, placed_at, {}});
    return count;
  }
  if (!atomic) {
    keep_time(*sftp_, remote, mtime);
    return count;
  }
  // The mode and the times go onto the temporary before it takes the
  // target's place (a rename keeps both): one request fewer per file.
  set_mode_and_time(*sftp_, target, final_mode, mtime);
  WENDREL_TRY(place_upload(target, placed_at));
  return count;
}

Result<SftpTransport::ReplacedFile> SftpTransport::replaced_file(const std::string& remote) {
  // A chain of links is followed to its end, as far as a path can lead
  // without a loop; a link to nothing names the file the upload creates.
  constexpr int kMaxLinks = 40;
  std::string path = remote;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    auto st = stat_path(path, false);
    if (!st) return ReplacedFile{path, std::nullopt};
    if (!(st->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || !LIBSSH2_SFTP_S_ISLNK(st->permissions))
      return ReplacedFile{path, *st};
    std::vector<char> buf(4096);
    const int n = sftp_->retry([&](LIBSSH2_SFTP* s) {
      return libssh2_sftp_symlink_ex(s, path.data(), len_of(path), buf.data(), static_cast<unsigned int>(buf.size()),
                                     LIBSSH2_SFTP_READLINK);
    });
    // Writing onto the link itself would turn it into a plain file.
    if (n <= 0)
      return CoreError::protocol("cannot upload onto the link " + path + ": the server did not say where it points");
    std::string to(buf.data(), static_cast<size_t>(n));
    if (!to.starts_with('/')) {
      const auto slash = path.rfind('/');
      if (slash != std::string::npos) to = path.substr(0, slash + 1) + to;
    }
    path = std::move(to);
  }
  return CoreError::protocol("cannot upload onto " + remote + ": too many links in a row");
}

namespace {

// The error of a failed placement, the same kind with a note added; a lost
// connection is reported as what it is.
CoreError placing_error(const CoreError& err, bool lost, const std::string& note) {
  if (lost) return CoreError::connection("connection lost: " + err.payload() + note);
  if (err.kind() == ErrorKind::Connection)
    return CoreError::connection(err.payload() + note).with_reason(err.reason()).with_code(err.code());
  return CoreError::protocol(err.payload() + note).with_reason(err.reason()).with_code(err.code());
}

}  // namespace

Status SftpTransport::place_upload(const std::string& temp, const std::string& target) {
  if (posix_rename_.value_or(true)) {
    const int rc = rename_rc(temp, target, true);
    if (rc == 0) {
      posix_rename_ = true;
      return ok_status();
    }
    // libssh2 reads the server's extension list at the handshake: without
    // posix-rename@openssh.com in it, it sends nothing and answers the
    // status "unsupported" (8) itself. A server that got the request and
    // does not know it answers that status too, or "bad message".
    bool unsupported = rc == static_cast<int>(LIBSSH2_FX_OP_UNSUPPORTED);
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
      std::lock_guard<std::mutex> guard(session_->mutex());
      const unsigned long status = libssh2_sftp_last_error(sftp_->raw());
      unsupported = status == LIBSSH2_FX_OP_UNSUPPORTED || status == LIBSSH2_FX_BAD_MESSAGE;
    }
    if (!unsupported) {
      const CoreError err = sftp_->error(rc);
      if (link_lost(rc)) {
        leftovers_.push_back({temp, target, {}});
        return placing_error(err, true, "; the upload's temporary " + temp + " is removed once connected again");
      }
      return placing_error(err, false, "; the new file is left at " + temp);
    }
    posix_rename_ = false;
  }
  return place_by_moving_aside(temp, target);
}

Status SftpTransport::place_by_moving_aside(const std::string& temp, const std::string& target) {
  auto lost_before_swap = [&](int rc) {
    leftovers_.push_back({temp, target, {}});
    return placing_error(sftp_->error(rc), true,
                         "; the upload's temporary " + temp + " is removed once connected again");
  };
  // The usual case: nothing at the target yet.
  const int first_rc = rename_rc(temp, target, false);
  if (first_rc == 0) return ok_status();
  if (link_lost(first_rc)) return lost_before_swap(first_rc);
  const CoreError first = sftp_->error(first_rc);
  for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
    if (attempt > 0) {
      const int rc = rename_rc(temp, target, false);
      if (rc == 0) return ok_status();
      if (link_lost(rc)) return lost_before_swap(rc);
    }
    // Servers that refuse to rename onto an existing name: move the old file
    // aside under a name of its own, move the new one in, then drop the old
    // one. The old content stays on the server until the new one is in
    // place, and comes back if that fails.
    auto old = stat_path(target, false);
    if (!old) continue;                          // the target went away meanwhile: try again
    if (LIBSSH2_SFTP_S_ISDIR(old->permissions))  // never move a folder aside
      return placing_error(first, false, "; the new file is left at " + temp);
    const std::string backup = temp_upload_name(target);
    const int aside = rename_rc(target, backup, false);
    if (aside != 0) {
      if (!link_lost(aside)) continue;
      // The server may have moved the old file before the link broke.
      leftovers_.push_back({temp, target, backup});
      return placing_error(sftp_->error(aside), true,
                           " while replacing " + target + "; the new file is at " + temp +
                               " and the old one may be at " + backup + " until connected again");
    }
    const int placed = rename_rc(temp, target, false);
    if (placed == 0) {
      if (!remove_file(backup)) leftovers_.push_back({backup, target, {}});
      return ok_status();
    }
    const CoreError err = sftp_->error(placed);
    if (link_lost(placed)) {
      // Nothing is at the target now; the next connection finishes the swap.
      leftovers_.push_back({temp, target, backup});
      return placing_error(err, true,
                           " while replacing " + target + "; the old file is at " + backup + " and the new one at " +
                               temp + " until connected again, when the new one is put in place");
    }
    const int back = rename_rc(backup, target, false);
    if (back != 0) {
      if (link_lost(back)) leftovers_.push_back({temp, target, backup});
      return placing_error(err, link_lost(back), "; the old file is left at " + backup + " and the new one at " + temp);
    }
    return placing_error(err, false, "; the new file is left at " + temp);
  }
  return placing_error(first, false, "; the new file is left at " + temp);
}

Result<std::uint64_t> SftpTransport::resume_upload(const std::string& local, const std::string& remote,
                                                   const ProgressFn& progress) {
  fresh_.forget();
  std::uint64_t offset = 0;
  if (auto st = stat_path(remote, true); st && (st->flags & LIBSSH2_SFTP_ATTR_SIZE)) offset = st->filesize;
  auto in = LocalFile::open_read(local);
  if (!in) return std::move(in).error();
  auto li = in->info();
  if (!li) return offset;
  if (offset >= li->size) return offset;
  WENDREL_TRY(in->seek(offset));
  auto file = sftp_open(sftp_, remote, kContinueFlags, kFileMode);
  if (!file) return std::move(file).error();
  seek_remote(*file, offset);
  auto count = local_to_remote(*in, *file, offset, li->size, progress);
  if (!count) return count;
  WENDREL_TRY(close_written(*file));
  keep_time(*sftp_, remote, li->mtime_sec);
  return offset + *count;
}

Result<std::uint64_t> SftpTransport::copy(const std::string& from, const std::string& to) {
  fresh_.forget();
  if (auto err = nul_path_error(from)) return *err;
  if (auto err = nul_path_error(to)) return *err;
  // Opening the destination truncates it: a copy onto the source itself (the
  // same path, or a link to it) would destroy the file before reading it. So
  // the copy starts only once that is ruled out: the source's real path must
  // be known, and the destination's too unless nothing is there. A server
  // that can't resolve a path (refused, or its answer lost) stops the copy.
  auto real = [&](const std::string& p) -> Result<std::string> {
    std::vector<char> buf(4096);
    const int n = sftp_->retry([&](LIBSSH2_SFTP* s) {
      return libssh2_sftp_symlink_ex(s, p.data(), len_of(p), buf.data(), static_cast<unsigned int>(buf.size()),
                                     LIBSSH2_SFTP_REALPATH);
    });
    // libssh2 reads a refusal's request number as its status code, so a
    // refusal comes back as an empty path (or a code that means nothing):
    // both only say the server gave no path.
    if (n < 0 && n != LIBSSH2_ERROR_SFTP_PROTOCOL) return sftp_->error(n);
    if (n <= 0) return CoreError::protocol("the server could not resolve " + p);
    return std::string(buf.data(), static_cast<size_t>(n));
  };
  auto real_from = real(from);
  if (!real_from) return std::move(real_from).error();
  auto real_to = real(to);
  if (real_to && *real_from == *real_to) return CoreError::protocol("cannot copy " + from + " onto itself");
  if (!real_to && real_to.error().kind() != ErrorKind::Protocol) return std::move(real_to).error();
  if (!real_to) {
    // Servers that resolve only existing paths refuse a new name; a name
    // with nothing behind it can't be the source.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const int rc = sftp_->retry(
        [&](LIBSSH2_SFTP* s) { return libssh2_sftp_stat_ex(s, to.data(), len_of(to), LIBSSH2_SFTP_STAT, &attrs); });
    bool missing = false;
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
      std::lock_guard<std::mutex> guard(session_->mutex());
      missing = libssh2_sftp_last_error(sftp_->raw()) == LIBSSH2_FX_NO_SUCH_FILE;
    }
    if (!missing)
      return CoreError::protocol("cannot copy " + from + " onto " + to + ": the server could not resolve " + to +
                                 ", so it may be the same file");
  }

  // A copy never replaces what is there: an existing name is refused before
  // anything is written, and the bytes go to a temporary beside the target
  // that takes the name only once it is complete, by the plain rename, which
  // does not replace a file that appeared meanwhile either.
  if (real_to && stat_path(to, false)) return CoreError::protocol("cannot copy onto " + to + ": it already exists");

  auto src = sftp_open(sftp_, from, kReadFlags, kFileMode);
  if (!src) return std::move(src).error();
  (void)remote_info(*src);
  const std::string temp = temp_upload_name(to);
  auto dst = sftp_open(sftp_, temp, kCreateFlags, kFileMode);
  if (!dst) return std::move(dst).error();

  RemoteReader reader(*src);
  auto count = copy_remote(reader, *dst);
  Status closed = count ? close_written(*dst) : Status(ok_status());
  if (count && !closed) count = std::move(closed).error();
  if (count) {
    if (const int rc = rename_rc(temp, to, false); rc != 0) count = sftp_->error(rc);
  }
  if (!count) {
    (void)dst->close();
    (void)remove_file(temp);
    return std::move(count).error();
  }
  return *count;
}

}  // namespace wendrel
