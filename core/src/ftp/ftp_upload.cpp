#include "ftp/copy_with_progress.h"
#include "ftp/ftp_listing.h"
#include "ftp/ftp_transport.h"

#include <cctype>
#include <cstdio>

namespace wendrel {

namespace {

std::uint64_t local_size(const LocalFile& file) {
  auto info = file.info();
  return info ? info->size : 0;
}

// A write that ran into the stall limit is a Connection failure.
struct DataWriter {
  FtpData& data;
  const FtpControl& control;
  Status write_all(const char* src, std::size_t n) {
    auto put = data.write_all(src, n);
    if (!put.ok() && FtpControl::is_stall(put.error())) return ftp_core_error(control.stall_error());
    return put;
  }
};

// The LIST lines of a STAT reply, without the reply code in front.
std::vector<std::string> stat_lines(const std::string& reply) {
  std::vector<std::string> out;
  for (std::string line : split_listing_lines(reply)) {
    if (line.size() > 4 && std::isdigit(static_cast<unsigned char>(line[0])) && (line[3] == '-' || line[3] == ' '))
      line.erase(0, 4);
    while (!line.empty() && line[0] == ' ') line.erase(0, 1);
    out.push_back(std::move(line));
  }
  return out;
}

// The permission bits in the one LIST line of a regular file in STAT lines.
std::optional<std::uint32_t> mode_in(const std::vector<std::string>& lines) {
  std::optional<std::uint32_t> mode;
  int found = 0;
  for (const std::string& line : lines) {
    if (auto m = list_line_mode(line)) {
      mode = m;
      ++found;
    }
  }
  if (found != 1) return std::nullopt;
  return mode;
}

}  // namespace

FtpResult<FtpTransport::ReplacedFile> FtpTransport::replaced_file(const std::string& remote) {
  // STAT with a path answers with its LIST line on the control connection;
  // for a link, the link's own line where the server lists links as ls
  // does. A chain is followed a few links deep. The same line gives the
  // file's mode.
  constexpr int kMaxLinks = 8;
  ReplacedFile out{remote, std::nullopt};
  // STAT of a file reads its whole folder on some servers (vsftpd matches
  // every entry against the name), milliseconds a file in a folder of
  // thousands; SIZE answers from one look at the file. A file that is not
  // there (550) has no mode to keep and is no link to follow.
  auto size = control_.command("SIZE", remote, {213});
  if (!size.ok()) {
    if (!control_.is_open()) return size.error();
    if (size.error().form == FtpErrorForm::UnexpectedReply && size.error().reply.code == 550) return out;
  }
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    auto r = control_.command("STAT", out.path, {211, 212, 213});
    if (!r.ok()) {
      if (!control_.is_open()) return r.error();
      break;
    }
    const auto lines = stat_lines(r.value().text);
    std::optional<std::string> to;
    int links = 0;
    for (const std::string& line : lines)
      if (auto t = list_line_link_target(line)) to = std::move(t), ++links;
    if (links != 1 || hop == kMaxLinks) {
      out.mode = mode_in(lines);
      break;
    }
    if (!to->starts_with('/')) {
      const auto slash = out.path.rfind('/');
      if (slash != std::string::npos) *to = out.path.substr(0, slash + 1) + *to;
    }
    out.path = std::move(*to);
  }
  // MLST's unix.mode where the server gives it; some servers (pyftpdlib)
  // leave it out unless asked, and then the LIST line tells.
  if (mlsd_) {
    auto r = control_.command("MLST", out.path, {250});
    if (r.ok()) {
      if (auto m = mlst_unix_mode(r.value().text)) out.mode = m;
    } else if (!control_.is_open()) {
      return r.error();
    }
  }
  return out;
}

Result<std::uint64_t> FtpTransport::upload(const std::string& local, const std::string& remote,
                                           const ProgressFn& progress, const TransferOptions& options) {
  // A folder or special file is refused here, before STOR could truncate
  // the remote file.
  auto opened = LocalFile::open_read(local);
  if (!opened) return std::move(opened).error();
  LocalFile& file = *opened;
  const std::uint64_t total = local_size(file);
  UploadTarget chosen = UploadTarget::choose(remote, options);
  const bool atomic = chosen.atomic;
  // Onto a symbolic link, the file the link names is replaced and the link
  // stays. The temporary file is created with the server's default mode; it
  // takes the mode of the file it replaces.
  auto looked = atomic ? replaced_file(remote) : FtpResult<ReplacedFile>(ReplacedFile{remote, std::nullopt});
  if (!looked.ok()) return ftp_core_error(looked.error());
  const ReplacedFile& replaced = looked.value();
  const std::string& placed_at = replaced.path;
  const std::optional<std::uint32_t> mode = replaced.mode;
  if (placed_at != remote) chosen.write_to = temp_upload_name(placed_at);
  const std::string& target = chosen.write_to;

  auto data = control_.open_data("STOR", target, {125, 150});
  if (!data.ok()) return ftp_core_error(data.error());
  DataWriter writer{data.value(), control_};
  auto sent = copy_with_progress(file, writer, 0, total, progress);
  auto final_reply =
      control_.finish_data(data.value(), sent.ok() ? FtpControl::DataEnd::Sent : FtpControl::DataEnd::Abandoned);
  if (!sent.ok()) {
    if (atomic) drop_temporary(target, placed_at);
    return std::move(sent).error();
  }
  if (!final_reply.ok()) {
    // A refusal leaves the temporary where the server put it; a connection
    // that broke before the server confirmed leaves it for the next one.
    if (atomic && final_reply.error().form != FtpErrorForm::UnexpectedReply) drop_temporary(target, placed_at);
    return ftp_core_error(final_reply.error());
  }
  // A data connection cut between here and the server ends, for the server,
  // like a whole upload: it confirms what it got. Only a file as long as
  // what was sent is put in place or reported done.
  if (auto whole = check_stored_length(target, sent.value(), false); !whole) {
    if (atomic) drop_temporary(target, placed_at);
    return std::move(whole).error();
  }
  if (!atomic) return sent.value();
  if (mode) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%o", *mode & 07777u);
    (void)control_.command("SITE", std::string("CHMOD ") + digits + " " + target, {200});
  }
  return put_in_place(target, placed_at, sent.value());
}

void FtpTransport::drop_temporary(const std::string& temp, const std::string& target) {
  auto removed = control_.command("DELE", temp, {250});
  // A refusal is the server's answer (it may never have made the file);
  // without an answer the connection is gone, and whoever connects again
  // removes the temporary.
  if (!removed.ok() && !control_.is_open()) leftovers_.push_back({temp, target, {}});
}

Result<std::uint64_t> FtpTransport::put_in_place(const std::string& temp, const std::string& remote,
                                                 std::uint64_t sent) {
  const std::string kept = " (the uploaded file is kept as " + temp + ")";
  // The three servers we test against replace an existing target. The
  // temporary file is never deleted once it holds the only new copy, and
  // the target is deleted only when the server took the rename (RNFR) but
  // refused to put it over the existing target.
  auto failed = rename_steps(temp, remote);
  if (!failed) return sent;
  if (!control_.is_open()) {
    // The connection ended at the rename, before anything was deleted: the
    // target still holds the old file whole (or, should the server have
    // made the rename, the new one). The temporary is removed once connected
    // again, as the reconnecting wrapper sends the upload again then.
    leftovers_.push_back({temp, remote, {}});
    return CoreError::connection("connection lost: " + ftp_error_text(failed->error) + "; the upload's temporary " +
                                 temp + " is removed once connected again");
  }
  const FtpError& refused = failed->error;
  const bool target_in_way = failed->at_rnto && refused.form == FtpErrorForm::UnexpectedReply &&
                             refused.reply.code == 550 && control_.command("SIZE", remote, {213}).ok();
  if (!target_in_way) return CoreError::protocol(ftp_error_text(refused) + kept);
  auto removed = control_.command("DELE", remote, {250});
  if (!removed.ok()) return CoreError::protocol(ftp_error_text(refused) + kept);
  if (auto again = rename_steps(temp, remote)) return CoreError::protocol(ftp_error_text(again->error) + kept);
  return sent;
}

std::optional<FtpTransport::RenameFailure> FtpTransport::rename_steps(const std::string& from, const std::string& to) {
  // RNTO goes out only once RNFR's 350 is read: a server that refused the
  // RNFR has no rename pending, and the RNFR's reply decides whether there
  // is anything to complete.
  auto held = control_.command("RNFR", from, {350});
  if (!held.ok()) return RenameFailure{held.error(), false};
  auto done = control_.command("RNTO", to, {250});
  if (!done.ok()) return RenameFailure{done.error(), true};
  return std::nullopt;
}

Result<std::uint64_t> FtpTransport::resume_upload(const std::string& local, const std::string& remote,
                                                  const ProgressFn& progress) {
  // Only "file unavailable" (550) means there is nothing to continue; any
  // other failure of SIZE leaves the remote length unknown, and appending the
  // whole file after data already there would corrupt it.
  std::uint64_t offset = 0;
  auto size = control_.command("SIZE", remote, {213});
  if (size.ok()) {
    auto n = parse_size_reply(size.value().text);
    if (!n) return ftp_core_error(FtpError::unexpected(size.value()));
    offset = *n;
  } else if (!(size.error().form == FtpErrorForm::UnexpectedReply && size.error().reply.code == 550)) {
    return ftp_core_error(size.error());
  }

  auto opened = LocalFile::open_read(local);
  if (!opened) return std::move(opened).error();
  LocalFile& file = *opened;
  const std::uint64_t total = local_size(file);
  if (offset >= total) return offset;
  WENDREL_TRY(file.seek(offset));

  // The connection an earlier attempt lost may still deliver its last bytes
  // to the server after SIZE answered. With a restart point the rest is
  // written from the offset read, so those bytes and ours are the same bytes
  // in the same places; APPE would put ours after wherever the file ends by
  // then, a mix of both.
  auto data = rest_stream_ ? control_.open_data("STOR", remote, {125, 150},
                                                offset > 0 ? std::optional<std::uint64_t>(offset) : std::nullopt)
                           : control_.open_data("APPE", remote, {125, 150});
  if (!data.ok()) return ftp_core_error(data.error());
  DataWriter writer{data.value(), control_};
  auto sent = copy_with_progress(file, writer, offset, total, progress);
  auto final_reply =
      control_.finish_data(data.value(), sent.ok() ? FtpControl::DataEnd::Sent : FtpControl::DataEnd::Abandoned);
  if (!sent.ok()) return std::move(sent).error();
  if (!final_reply.ok()) return ftp_core_error(final_reply.error());
  // The remote file is the local one only if it is now exactly as long: a
  // length that differs means bytes landed twice or went missing.
  WENDREL_TRY(check_stored_length(remote, total, true));
  return total;
}

Status FtpTransport::check_stored_length(const std::string& path, std::uint64_t expected, bool required) {
  auto size = control_.command("SIZE", path, {213});
  if (!size.ok()) {
    // A server that does not answer SIZE cannot be asked; a connection
    // that broke cannot confirm anything.
    if (!required && size.error().form == FtpErrorForm::UnexpectedReply) return ok_status();
    return ftp_core_error(size.error());
  }
  const auto held = parse_size_reply(size.value().text);
  if (!held) {
    if (!required) return ok_status();
    return ftp_core_error(FtpError::unexpected(size.value()));
  }
  if (*held == expected) return ok_status();
  return CoreError::io_message("the server holds " + std::to_string(*held) + " bytes of " + path + " instead of the " +
                               std::to_string(expected) + " sent");
}

}  // namespace wendrel
