#include "ftp/copy_with_progress.h"
#include "ftp/ftp_transport.h"

namespace wendrel {

namespace {

std::uint64_t local_size(const LocalFile& file) {
  auto info = file.info();
  return info ? info->size : 0;
}

}  // namespace

Result<std::uint64_t> FtpTransport::upload(const std::string& local, const std::string& remote,
                                           const ProgressFn& progress) {
  auto opened = LocalFile::open_read(local);
  if (!opened) return std::move(opened).error();
  LocalFile& file = *opened;
  const std::uint64_t total = local_size(file);
  const UploadTarget chosen = UploadTarget::choose(remote);
  const bool atomic = chosen.atomic;
  const std::string& target = chosen.write_to;

  auto data = control_.open_data("STOR", target, {125, 150});
  if (!data.ok()) return ftp_core_error(data.error());
  auto sent = copy_with_progress(file, data.value(), 0, total, progress);
  auto final_reply =
      control_.finish_data(data.value(), sent.ok() ? FtpControl::DataEnd::Sent : FtpControl::DataEnd::Abandoned);
  if (!sent.ok()) {
    if (atomic) (void)control_.command("DELE", target, {250});
    return std::move(sent).error();
  }
  if (!final_reply.ok()) return ftp_core_error(final_reply.error());
  if (!atomic) return sent.value();

  // Rename the complete temporary file over the target; the three servers we
  // test against replace an existing target. The old target is deleted only
  // when that rename is refused, and the temporary file is never deleted
  // once it holds the only copy.
  auto rename_over = [&]() -> FtpStatus {
    auto from = control_.command("RNFR", target, {350});
    if (!from.ok()) return from.error();
    auto to = control_.command("RNTO", remote, {250});
    if (!to.ok()) return to.error();
    return FtpOk{};
  };
  auto first = rename_over();
  if (first.ok()) return sent.value();
  auto removed_target = control_.command("DELE", remote, {250});
  if (removed_target.ok()) {
    auto second = rename_over();
    if (second.ok()) return sent.value();
    return CoreError::protocol(ftp_error_text(second.error()) + " (the uploaded file is kept as " + target + ")");
  }
  (void)control_.command("DELE", target, {250});
  return CoreError::protocol(ftp_error_text(first.error()));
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

  auto data = control_.open_data("APPE", remote, {125, 150});
  if (!data.ok()) return ftp_core_error(data.error());
  auto sent = copy_with_progress(file, data.value(), offset, total, progress);
  auto final_reply =
      control_.finish_data(data.value(), sent.ok() ? FtpControl::DataEnd::Sent : FtpControl::DataEnd::Abandoned);
  if (!sent.ok()) return std::move(sent).error();
  if (!final_reply.ok()) return ftp_core_error(final_reply.error());
  return offset + sent.value();
}

}  // namespace wendrel
