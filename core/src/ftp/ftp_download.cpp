#include <algorithm>
#include <cctype>

#include "ftp/ftp_control.h"
#include "ftp/ftp_listing.h"
#include "ftp/ftp_splice.h"
#include "ftp/ftp_transport.h"
#include "transport/receive_loop.h"

namespace wendrel {

std::optional<std::uint64_t> parse_size_reply(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  if (start == end || start == 0 || !std::isspace(static_cast<unsigned char>(text[start - 1]))) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = start; i < end; ++i) {
    auto d = static_cast<std::uint64_t>(text[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;  // too large for 64 bits: unusable
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::int64_t> parse_mdtm_reply(const std::string& text) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    bool alone = (start == 0 || !word_char(text[start - 1])) && (i == text.size() || !word_char(text[i]));
    if (i - start != 14 || !alone) continue;
    auto num = [&](std::size_t at, std::size_t len) { return std::stoi(text.substr(start + at, len)); };
    return utc_seconds(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2));
  }
  return std::nullopt;
}

namespace {

// The data connection as a download source; a failed read is an I/O error.
// A read that ran into the stall limit is a Connection failure.
struct DataReader {
  FtpData& data;
  const FtpControl& control;
  Result<std::size_t> read(char* dst, std::size_t n) {
    auto got = data.read(dst, n);
    if (!got.ok()) {
      if (FtpControl::is_stall(got.error())) return ftp_core_error(control.stall_error());
      return CoreError::io_message(got.error().payload());
    }
    return got;
  }
};

}  // namespace

Result<std::uint64_t> FtpTransport::receive(const std::string& remote, const std::string& local, bool resume,
                                            const ProgressFn& progress) {
  seen_ = {};
  // The size the server announced; the download must reach it.
  // A refusal of either question is no error; a connection that ended is.
  std::optional<std::uint64_t> announced;
  auto size = control_.command("SIZE", remote, {213});
  if (size.ok()) announced = parse_size_reply(size.value().text);
  else if (!control_.is_open()) return ftp_core_error(size.error());
  const std::uint64_t total = announced.value_or(0);
  std::optional<std::int64_t> remote_time;
  auto mdtm = control_.command("MDTM", remote, {213});
  if (mdtm.ok()) remote_time = parse_mdtm_reply(mdtm.value().text);
  else if (!control_.is_open()) return ftp_core_error(mdtm.error());
  if (announced) seen_ = {remote, RemoteFileInfo{*announced, remote_time}};

  // A fresh download goes into a temporary file beside the target; the old
  // file stays whole until the new one is complete. A broken link keeps what
  // arrived for a resume; a cancel keeps nothing.
  const DownloadSource source{announced, remote_time};
  return receive_download(local, resume, source, [&](LocalFile& into, std::uint64_t offset) -> Result<std::uint64_t> {
    auto data = control_.open_data("RETR", remote, {125, 150}, resume ? std::optional(offset) : std::nullopt);
    if (!data.ok()) return ftp_core_error(data.error());
    DataReader reader{data.value(), control_};
    Result<std::uint64_t> copied = std::uint64_t{0};
    bool ordinary = true;
    // Plain data of a block or more moves into the file inside the
    // kernel; a small file is not worth setting up the pipe for.
    if (!data.value().stream().tls() && (total == 0 || total - std::min(total, offset) >= kLocalBlock)) {
      auto spliced = splice_into(data.value().stream().fd(), into, offset, total, progress);
      ordinary = spliced.unsupported;
      copied = std::move(spliced.copied);
      if (!copied.ok() && spliced.socket_error)
        copied = FtpControl::is_stall(copied.error()) ? ftp_core_error(control_.stall_error())
                                                      : CoreError::io_message(copied.error().payload());
    }
    if (ordinary && copied.ok()) {
      const std::uint64_t before = copied.value();
      copied = receive_into(reader, into, offset + before, total, progress);
      if (copied.ok()) copied = before + copied.value();
    }
    // A stream that ended short is abandoned, not taken as the whole file.
    if (copied.ok())
      if (Status whole = check_received_length(announced, offset + copied.value()); !whole) copied = whole.error();
    auto final_reply = control_.finish_data(
        data.value(), copied.ok() ? FtpControl::DataEnd::Received : FtpControl::DataEnd::Abandoned);
    if (!copied.ok()) return copied;
    if (!final_reply.ok()) return ftp_core_error(final_reply.error());
    if (resume && total > 0 && offset + copied.value() != total) {
      // The server did not continue where the partial file ends (it took no
      // restart point and sent the file from its start, or the file changed):
      // what arrived is cut off again, so the partial stays as it was.
      (void)into.truncate(offset);
      return CoreError::protocol("the server did not continue " + remote + " at byte " + std::to_string(offset) +
                                 ": it sent " + std::to_string(copied.value()) + " bytes of a file of " +
                                 std::to_string(total) + "; the partial download is kept as it was");
    }
    return copied;
  });
}

Result<RemoteFileInfo> FtpTransport::file_info(const std::string& remote) {
  auto size = control_.command("SIZE", remote, {213});
  if (!size.ok()) return ftp_core_error(size.error());
  const auto length = parse_size_reply(size.value().text);
  if (!length) return ftp_core_error(FtpError::unexpected(size.value()));
  RemoteFileInfo info{*length, std::nullopt};
  // A refused MDTM is an answer (this server tells no time); one that ended
  // the connection is not, and goes back so the caller can reconnect and ask
  // again instead of taking the file for one whose time can't be told.
  auto mdtm = control_.command("MDTM", remote, {213});
  if (mdtm.ok()) info.mtime = parse_mdtm_reply(mdtm.value().text);
  else if (!control_.is_open()) return ftp_core_error(mdtm.error());
  return info;
}

Result<std::uint64_t> FtpTransport::download(const std::string& remote, const std::string& local,
                                             const ProgressFn& progress) {
  return receive(remote, local, false, progress);
}

Result<std::uint64_t> FtpTransport::resume_download(const std::string& remote, const std::string& local, std::uint64_t,
                                                    const ProgressFn& progress) {
  return receive(remote, local, true, progress);
}

}  // namespace wendrel
