// Offset reads and writes: the pieces a large file is moved in when several
// connections carry one file at once.

#include <algorithm>
#include <vector>

#include "sftp/sftp_transfer_io.h"
#include "sftp/sftp_transport.h"
#include "transport/local_file.h"
#include "transport/receive_loop.h"

namespace wendrel {

namespace {

// The file of a ranged upload exists already: its ranges never truncate it.
constexpr unsigned long kRangeWriteFlags = LIBSSH2_FXF_WRITE;

// How much one read may ask for with `left` bytes of the range to go.
// libssh2 keeps four times the size asked for in reads outstanding; near the
// end of the range a quarter of what is left keeps those reads inside it, so
// no bytes of the next range cross the link twice.
size_t read_ask(std::uint64_t left, size_t room) {
  constexpr size_t kSmallest = 32 * 1024;
  std::uint64_t ask = std::min<std::uint64_t>(room, kReadBuffer);
  if (left < 4 * static_cast<std::uint64_t>(kReadBuffer)) ask = std::max<std::uint64_t>(left / 4, kSmallest);
  return static_cast<size_t>(std::min<std::uint64_t>({ask, left, room}));
}

// A local file read from an offset up to a length, for pump_to_remote.
struct BoundedLocal {
  LocalFile& file;
  std::uint64_t left;
  Result<size_t> read(char* dst, size_t n) {
    const size_t ask = static_cast<size_t>(std::min<std::uint64_t>(n, left));
    if (ask == 0) return size_t{0};
    auto got = file.read_full(dst, ask);
    if (!got) return got;
    if (*got < ask) return CoreError::io_message("the local file got shorter during the transfer");
    left -= *got;
    return got;
  }
};

}  // namespace

Result<RemoteFileInfo> SftpTransport::file_info(const std::string& remote) {
  auto st = stat_path(remote, true);
  if (!st) return std::move(st).error();
  RemoteFileInfo info;
  if (st->flags & LIBSSH2_SFTP_ATTR_SIZE) info.size = st->filesize;
  if (st->flags & LIBSSH2_SFTP_ATTR_ACMODTIME) info.mtime = static_cast<std::int64_t>(st->mtime);
  return info;
}

Result<std::uint64_t> SftpTransport::read_range(const std::string& remote, LocalFile& into, std::uint64_t offset,
                                                std::uint64_t length, const ProgressFn& progress) {
  auto file = sftp_open(sftp_, remote, kReadFlags, kFileMode);
  if (!file) return std::move(file).error();
  if (offset > 0) seek_remote(*file, offset);
  RemoteReader reader(*file, offset);
  std::vector<char> buf(kReadBuffer + kBlockSize);
  std::uint64_t count = 0;
  size_t fill = 0;
  while (count + fill < length) {
    const std::uint64_t left = length - count - fill;
    auto n = reader.read(buf.data() + fill, read_ask(left, buf.size() - fill));
    if (!n) return std::move(n).error();
    if (*n == 0) return CoreError::io_message(kRemoteShorter);
    fill += *n;
    if (fill < kBlockSize && count + fill < length) continue;
    WENDREL_TRY(into.write_at(buf.data(), fill, offset + count));
    count += fill;
    fill = 0;
    if (!progress(count, length)) return CoreError::cancelled();
  }
  return count;
}

Result<std::uint64_t> SftpTransport::write_range(const std::string& local, const std::string& remote,
                                                 std::uint64_t offset, std::uint64_t length,
                                                 const ProgressFn& progress) {
  auto in = LocalFile::open_read(local);
  if (!in) return std::move(in).error();
  WENDREL_TRY(in->seek(offset));
  auto file = sftp_open(sftp_, remote, kRangeWriteFlags, kFileMode);
  if (!file) return std::move(file).error();
  if (offset > 0) seek_remote(*file, offset);
  BoundedLocal source{*in, length};
  auto count = pump_to_remote(source, *file, [&](std::uint64_t done) { return progress(done, length); });
  if (!count) return count;
  if (*count < length) return CoreError::io_message("the local file got shorter during the transfer");
  // Closing waits for the last acknowledgement: only then are the bytes the
  // server's.
  WENDREL_TRY(close_written(*file));
  return count;
}

Result<RangedUpload> SftpTransport::begin_ranged_upload(const std::string& remote, const TransferOptions& options) {
  fresh_.forget();
  const UploadTarget chosen = UploadTarget::choose(remote, options);
  RangedUpload up{remote, chosen.write_to, chosen.atomic, kFileMode};
  // As for a streamed upload: the temporary gets the mode of the file it
  // replaces, or stays private until it takes its place; onto a link, the
  // file the link names is replaced and the link stays.
  long create_mode = kFileMode;
  if (up.atomic) {
    create_mode = kNewTempMode;
    auto found = replaced_file(remote);
    if (!found) return std::move(found).error();
    if (found->path != remote) {
      up.target = found->path;
      up.write_to = temp_upload_name(up.target);
    }
    const auto& old = found->attrs;
    if (old && (old->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISDIR(old->permissions)) {
      up.final_mode = static_cast<std::uint32_t>(old->permissions & 0777);
      create_mode = static_cast<long>(up.final_mode);
    }
  }
  auto file = sftp_open(sftp_, up.write_to, kCreateFlags, create_mode);
  if (!file) return std::move(file).error();
  WENDREL_TRY(close_written(*file));
  return up;
}

Status SftpTransport::finish_ranged_upload(const RangedUpload& up, std::optional<std::int64_t> mtime) {
  fresh_.forget();
  if (up.atomic) {
    (void)chmod(up.write_to, up.final_mode);  // a server that refuses keeps the mode it was created with
    WENDREL_TRY(place_upload(up.write_to, up.target));
  }
  keep_time(*sftp_, up.target, mtime);
  return ok_status();
}

void SftpTransport::drop_ranged_upload(const RangedUpload& up) {
  if (!up.atomic) return;  // the target itself: kept, like any cut upload
  if (!remove_file(up.write_to)) leftovers_.push_back({up.write_to, up.target, {}});
}

}  // namespace wendrel
