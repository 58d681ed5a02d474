#include "ftp/ftp_transport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "ftp/ftp_listing.h"

namespace wendrel {

Result<std::unique_ptr<FtpTransport>> FtpTransport::create(FtpControl control) {
  auto type = control.command("TYPE", std::string("I"), {200});
  if (!type.ok()) return ftp_core_error(type.error());
  std::unique_ptr<FtpTransport> t(new FtpTransport(std::move(control)));
  // MLSD comes with MLST (RFC 3659); a server without FEAT lists with LIST
  // and resumes uploads by appending.
  if (auto feat = t->control_.command("FEAT", std::nullopt, {211}); feat.ok()) {
    for (const std::string& line : split_listing_lines(feat.value().text)) {
      std::size_t i = 0;
      while (i < line.size() && line[i] == ' ') ++i;
      std::string word;
      for (; i < line.size() && line[i] != ' '; ++i)
        word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[i]))));
      if (i > 0 && line[0] == ' ' && word == "MLST") t->mlsd_ = true;
      if (i > 0 && line[0] == ' ' && word == "REST") {
        std::string mode;
        for (++i; i < line.size() && line[i] != ' '; ++i)
          mode.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[i]))));
        if (mode == "STREAM") t->rest_stream_ = true;
      }
    }
  } else if (!t->control_.is_open()) {
    return ftp_core_error(feat.error());
  }
  return t;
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

FtpResult<std::vector<std::string>> FtpTransport::list_attempt(const std::string& verb, const std::string& arg,
                                                               bool& endless) {
  endless = false;
  auto data = control_.open_data(verb, arg, {150, 125});
  if (!data.ok()) return data.error();
  std::string bytes;
  bool read_failed = false;
  bool stalled = false;
  // A folder's lines beyond its entries: "." and ".." (MLSD), "total" (LIST).
  constexpr std::size_t kMaxLines = kMaxListEntries + 3;
  std::size_t lines = 0;
  char buf[8192];
  for (;;) {
    auto got = data.value().read(buf, sizeof buf);
    if (!got.ok()) {
      read_failed = true;
      stalled = FtpControl::is_stall(got.error());
      break;
    }
    if (got.value() == 0) break;
    lines += static_cast<std::size_t>(std::count(buf, buf + got.value(), '\n'));
    if (lines > kMaxLines) {
      endless = true;
      break;
    }
    bytes.append(buf, got.value());
  }
  auto final_reply = control_.finish_data(
      data.value(), read_failed || endless ? FtpControl::DataEnd::Abandoned : FtpControl::DataEnd::Received);
  if (endless) return std::vector<std::string>{};
  if (stalled) return control_.stall_error();
  if (!final_reply.ok()) return final_reply.error();
  if (read_failed) return FtpError::bad_reply();
  return split_listing_lines(bytes);
}

Result<std::vector<FileEntry>> FtpTransport::list(const std::string& path) {
  last_list_unusable_ = 0;
  if (mlsd_) {
    bool endless = false;
    auto lines = list_attempt("MLSD", path, endless);
    if (endless) return too_many_entries(path);
    if (!lines.ok()) {
      // MLSD of a path that is no folder is answered 501 (pyftpdlib
      // answers a missing folder so): the folder is not there.
      const FtpError& e = lines.error();
      if (e.form == FtpErrorForm::UnexpectedReply && e.reply.code == 501)
        return ftp_core_error(e).with_reason(ErrorReason::NotFound);
      return ftp_core_error(e);
    }
    return parse_mlsd_listing(lines.value(), &last_list_unusable_);
  }
  auto entries = list_with_list(path);
  if (!entries) return entries;
  if (entries->empty()) {
    // Some servers answer LIST of a missing folder with an empty listing
    // (vsftpd) or with the error of ls as a line of it (inetutils ftpd): a
    // listing without a usable entry must not make a missing folder look
    // empty.
    auto pwd = control_.command("PWD", std::nullopt, {257});
    if (!pwd.ok()) return ftp_core_error(pwd.error());
    auto cwd = control_.command("CWD", path, {250});
    if (!cwd.ok()) return ftp_core_error(cwd.error());
    auto home = quoted_pwd(pwd.value().text);
    if (!home) return ftp_core_error(FtpError::unexpected(pwd.value()));
    // It is a folder. Servers that hand the path to ls list a link to a
    // folder as the link itself (a line naming the whole path), and split
    // a path with blanks into several: the folder, entered, is listed again
    // without naming it.
    if (last_list_unusable_ > 0) {
      const std::size_t first_unusable = last_list_unusable_;
      auto here = list_with_list(".");
      if (!here) {
        (void)simple("CWD", *home, {250});
        return here;
      }
      if (here->empty()) last_list_unusable_ = first_unusable;
      else entries = std::move(here);
    }
    WENDREL_TRY(simple("CWD", *home, {250}));
  }
  return entries;
}

Result<std::vector<FileEntry>> FtpTransport::list_with_list(const std::string& path) {
  bool endless = false;
  auto first = list_attempt("LIST", "-a " + path, endless);
  if (endless) return too_many_entries(path);
  std::vector<std::string> lines;
  if (first.ok() && !first.value().empty()) {
    lines = std::move(first).value();
  } else {
    // A connection that ended carries no second attempt.
    if (!first.ok() && !control_.is_open()) return ftp_core_error(first.error());
    auto second = list_attempt("LIST", path, endless);
    if (endless) return too_many_entries(path);
    if (!second.ok()) return ftp_core_error(second.error());
    lines = std::move(second).value();
  }
  std::vector<bool> clock;
  auto entries = parse_listing(lines, static_cast<std::int64_t>(std::time(nullptr)), &last_list_unusable_, &clock);
  apply_zone(path, entries, clock);
  // A connection that ended while the server's zone was asked leaves the
  // times in the server's local time: such a listing would compare wrongly.
  if (!control_.is_open())
    return CoreError::connection("the connection ended as the times of " + path + " were read; nothing was listed");
  return entries;
}

namespace {

// Whether an entry of the listing is walked as a folder.
bool listing_shows_real_folder(const std::vector<FileEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const FileEntry& e) { return e.is_dir && !e.is_symlink; });
}

}  // namespace

Result<std::vector<FileEntry>> FtpTransport::list_for_walk(const std::string& path) {
  auto listed = list(path);
  if (!listed) return listed;
  std::vector<FileEntry> entries = std::move(listed).value();
  const std::size_t unusable = last_list_unusable_;
  // Some servers' MLSD shows a link to a folder as the folder, while their
  // LIST marks it (pyftpdlib).
  if (mlsd_ && listing_shows_real_folder(entries)) {
    bool endless = false;
    auto lines = list_attempt("LIST", path, endless);
    if (endless) return too_many_entries(path);
    if (lines.ok()) {
      for (const FileEntry& e : parse_listing(lines.value(), static_cast<std::int64_t>(std::time(nullptr))))
        if (e.is_symlink)
          for (FileEntry& mine : entries)
            if (mine.name == e.name) mine.is_symlink = true;
    } else if (!control_.is_open()) {
      return ftp_core_error(lines.error());
    }
  }
  // A link LIST shows ("l") without saying what it names: one the server
  // lets us enter names a folder, which a walk passes over whole instead of
  // fetching it as a file.
  for (FileEntry& e : entries) {
    if (!e.is_symlink || e.is_dir) continue;
    auto folder = folder_exists(join_remote(path, e.name));
    // A refusal leaves the link a file; a failure that ended the connection
    // (an unreadable reply among them) ends the listing, since every later
    // check would fail the same way and the links would all pass as files.
    if (folder) e.is_dir = *folder;
    else if (!control_.is_open() || folder.error().kind() == ErrorKind::Connection) return std::move(folder).error();
  }
  last_list_unusable_ = unusable;
  return entries;
}

Result<std::vector<FileEntry>> FtpTransport::list_for_delete(const std::string& path) {
  auto listed = list_for_walk(path);
  if (!listed) return listed;
  std::vector<FileEntry> entries = std::move(listed).value();
  const std::size_t unusable = last_list_unusable_;
  // Where no listing tells, the working folder does: a folder entered
  // through a link is, on servers that report the real folder, outside the
  // one being listed. Such an entry is removed as the link it is.
  if (listing_shows_real_folder(entries)) {
    auto pwd = control_.command("PWD", std::nullopt, {257});
    if (!pwd.ok()) return ftp_core_error(pwd.error());
    auto home = quoted_pwd(pwd.value().text);
    if (!home) return ftp_core_error(FtpError::unexpected(pwd.value()));
    auto real = [&](const std::string& p) -> Result<std::optional<std::string>> {
      auto cwd = control_.command("CWD", p, {250});
      if (!cwd.ok()) {
        if (cwd.error().form == FtpErrorForm::UnexpectedReply) return std::optional<std::string>{};
        return ftp_core_error(cwd.error());
      }
      auto at = control_.command("PWD", std::nullopt, {257});
      if (!at.ok()) return ftp_core_error(at.error());
      return quoted_pwd(at.value().text);
    };
    auto here = real(path);
    if (!here) return std::move(here).error();
    if (*here) {
      const std::string inside = here->value().ends_with('/') ? here->value() : here->value() + "/";
      for (FileEntry& e : entries) {
        if (!e.is_dir || e.is_symlink) continue;
        auto there = real(join_remote(path, e.name));
        if (!there) return std::move(there).error();
        if (*there && !there->value().starts_with(inside)) e.is_symlink = true;
      }
    }
    WENDREL_TRY(simple("CWD", *home, {250}));
  }
  last_list_unusable_ = unusable;
  return entries;
}

void FtpTransport::apply_zone(const std::string& path, std::vector<FileEntry>& entries,
                              const std::vector<bool>& clock) {
  // LIST shows the server's local time, MDTM UTC. The difference, learned
  // once per connection from the first recent file, is taken off every LIST
  // time so that no time here is the server's local one.
  if (!zone_offset_) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const FileEntry& e = entries[i];
      if (!clock[i] || e.is_dir || e.is_symlink || !e.mtime) continue;
      auto mdtm = control_.command("MDTM", join_remote(path, e.name), {213});
      if (!mdtm.ok()) {
        // A server without MDTM gives no way to learn it: asked only once.
        const auto code = mdtm.error().reply.code;
        if (mdtm.error().form == FtpErrorForm::UnexpectedReply && (code == 500 || code == 502)) zone_offset_ = 0;
        break;
      }
      auto utc = parse_mdtm_reply(mdtm.value().text);
      if (!utc) break;
      // LIST drops the seconds: the difference is the offset less up to a
      // minute; zones are whole quarters of an hour.
      const double quarters = static_cast<double>(*e.mtime + 30 - *utc) / 900.0;
      const std::int64_t offset = static_cast<std::int64_t>(std::llround(quarters)) * 900;
      if (offset >= -14 * 3600 && offset <= 14 * 3600) zone_offset_ = offset;
      break;
    }
  }
  if (!zone_offset_ || *zone_offset_ == 0) return;
  for (FileEntry& e : entries)
    if (e.mtime) e.mtime = *e.mtime - *zone_offset_;
}

Result<bool> FtpTransport::folder_exists(const std::string& path) {
  auto pwd = control_.command("PWD", std::nullopt, {257});
  if (!pwd.ok()) return ftp_core_error(pwd.error());
  auto home = quoted_pwd(pwd.value().text);
  if (!home) return ftp_core_error(FtpError::unexpected(pwd.value()));
  auto cwd = control_.command("CWD", path, {250});
  if (!cwd.ok()) {
    if (cwd.error().form == FtpErrorForm::UnexpectedReply && cwd.error().reply.code == 550) return false;
    return ftp_core_error(cwd.error());
  }
  WENDREL_TRY(simple("CWD", *home, {250}));
  return true;
}

Result<std::string> FtpTransport::login_folder() {
  auto pwd = control_.command("PWD", std::nullopt, {257});
  if (!pwd.ok()) return ftp_core_error(pwd.error());
  auto home = quoted_pwd(pwd.value().text);
  if (!home || home->empty() || home->front() != '/') return std::string("/");
  return *home;
}

std::optional<std::string> quoted_pwd(const std::string& text) {
  // 257 "name" with every '"' inside the name doubled.
  std::size_t open = text.find('"');
  if (open == std::string::npos) return std::nullopt;
  std::string name;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      name.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '"') {
      name.push_back('"');
      ++i;
      continue;
    }
    if (name.empty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

}  // namespace wendrel
