#include "ftp/ftp_transport.h"

#include <ctime>

#include "ftp/ftp_listing.h"

namespace wendrel {

Result<std::unique_ptr<FtpTransport>> FtpTransport::create(FtpControl control) {
  auto type = control.command("TYPE", std::string("I"), {200});
  if (!type.ok()) return ftp_core_error(type.error());
  return std::unique_ptr<FtpTransport>(new FtpTransport(std::move(control)));
}

Status FtpTransport::simple(const std::string& verb, const std::string& arg, Codes required) {
  auto r = control_.command(verb, arg, required);
  if (!r.ok()) return ftp_core_error(r.error());
  return ok_status();
}

Status FtpTransport::mkdir(const std::string& path) { return simple("MKD", path, {257}); }
Status FtpTransport::remove_file(const std::string& path) { return simple("DELE", path, {250}); }
Status FtpTransport::remove_dir(const std::string& path) { return simple("RMD", path, {250}); }

Status FtpTransport::rename(const std::string& from, const std::string& to) {
  WENDREL_TRY(simple("RNFR", from, {350}));
  return simple("RNTO", to, {250});
}

Status FtpTransport::chmod(const std::string& path, std::uint32_t mode) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%o", mode & 07777u);
  return simple("SITE", std::string("CHMOD ") + digits + " " + path, {200});
}

Status FtpTransport::keepalive() {
  auto r = control_.command("NOOP", std::nullopt, {200});
  if (!r.ok()) return ftp_core_error(r.error());
  return ok_status();
}

void FtpTransport::close() { (void)control_.command("QUIT", std::nullopt, {221}); }

FtpResult<std::vector<std::string>> FtpTransport::list_attempt(const std::string& arg) {
  auto data = control_.open_data("LIST", arg, {150, 125});
  if (!data.ok()) return data.error();
  std::string bytes;
  bool read_failed = false;
  char buf[8192];
  for (;;) {
    auto got = data.value().read(buf, sizeof buf);
    if (!got.ok()) {
      read_failed = true;
      break;
    }
    if (got.value() == 0) break;
    bytes.append(buf, got.value());
  }
  auto final_reply = control_.finish_data(data.value(), read_failed ? FtpControl::DataEnd::Abandoned : FtpControl::DataEnd::Received);
  if (!final_reply.ok()) return final_reply.error();
  if (read_failed) return FtpError::bad_reply();
  return split_listing_lines(bytes);
}

Result<std::vector<FileEntry>> FtpTransport::list(const std::string& path) {
  auto first = list_attempt("-a " + path);
  std::vector<std::string> lines;
  if (first.ok() && !first.value().empty()) {
    lines = std::move(first).value();
  } else {
    auto second = list_attempt(path);
    if (!second.ok()) return ftp_core_error(second.error());
    lines = std::move(second).value();
  }
  return parse_listing(lines, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace wendrel
