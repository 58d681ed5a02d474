#include "archive/remote_archive.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "archive/shell_quote.h"
#include "base/ascii.h"
#include "sessions/session_commands.h"

namespace wendrel::app {
namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string run_failure_text(const ExecOutput& out) {
  std::string text = trim(out.stderr_text);
  if (text.empty()) text = trim(out.stdout_text);
  const std::string lower = ascii_lower(text);
  if (lower.find("sftp") != std::string::npos && lower.find("only") != std::string::npos)
    return "This account may only transfer files (SFTP), not run commands, so it can't compress or extract on the "
           "server";
  std::string answer = text.empty() ? "the command failed" : text;
  if (text.find("not found") != std::string::npos) answer += " — the tool isn't installed on the server";
  return answer;
}

// unzip reads "[", "*" and "?" in the archive's name as a pattern and
// opens whatever matches: each goes into a set of its own, which matches
// only the character itself ("]" alone is taken literally).
std::string unzip_literal(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '[' || c == '*' || c == '?') out += std::string("[") + c + "]";
    else out += c;
  }
  return out;
}

// tar takes an archive name holding ":" for host:file and would open a
// connection to that host; a "/" before the colon keeps it a local file, on
// GNU and BSD tar alike.
std::string tar_file(const std::string& name) { return shell_quote_plain("./" + name); }

// Whether the line of unzip's member listing shows a control character in
// the caret form ("^J" for a newline) that unzip writes there and drops
// from the name it extracts.
bool shows_control_character(const std::string& line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const char c = line[i + 1];
    if (line[i] == '^' && ((c >= '@' && c <= '_') || c == '?')) return true;
  }
  return false;
}

}  // namespace

std::optional<ArchiveName> archive_kind(const std::string& name) {
  static const std::array<std::pair<const char*, ArchiveKind>, 9> kSuffixes = {{
      {".zip", ArchiveKind::Zip},
      {".tar.gz", ArchiveKind::Tar},
      {".tgz", ArchiveKind::Tar},
      {".tar.bz2", ArchiveKind::Tar},
      {".tbz2", ArchiveKind::Tar},
      {".tar.xz", ArchiveKind::Tar},
      {".txz", ArchiveKind::Tar},
      {".tar.zst", ArchiveKind::Tar},
      {".tar", ArchiveKind::Tar},
  }};
  const std::string lower = ascii_lower(name);
  for (const auto& [suffix, kind] : kSuffixes) {
    const std::string s = suffix;
    if (lower.size() > s.size() && ends_with(lower, s))
      return ArchiveName{kind, name.substr(0, name.size() - s.size())};
  }
  return std::nullopt;
}

std::optional<std::string> check_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return "“" + name + "” isn't a valid file name";
  return std::nullopt;
}

std::string extract_destination(const std::string& stem, const std::vector<std::string>& names) {
  const std::set<std::string> taken(names.begin(), names.end());
  if (!taken.contains(stem)) return stem;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")";
    if (!taken.contains(candidate)) return candidate;
  }
}

std::optional<std::string> run_archive_command(Sessions& sessions, std::uint32_t id, const std::string& line,
                                               std::string* output) {
  Reply r = with_transport(sessions, id, [&](Transport& t) {
    auto out = t.exec(line);
    if (!out.ok())
      return Reply::fail("This server doesn't allow running commands, so it can't compress or extract (" +
                         format_core_error(out.error()) + ")");
    // Only a reported exit code of 0 is success; a command ended by a signal
    // reports -1.
    if (out->exit_code != 0) return Reply::fail(run_failure_text(*out));
    if (output) *output = std::move(out->stdout_text);
    return Reply::null();
  });
  if (r.ok()) return std::nullopt;
  return r.error;
}

// The working folder goes after "--", so a folder beginning with "-" is never
// taken for an option of cd.
std::string compress_command_line(const std::string& dir, const std::vector<std::string>& names,
                                  const std::string& archive, ArchiveKind kind) {
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ' ';
    joined += shell_quote(n);
  }
  const std::string q_archive = shell_quote(archive);
  std::string pack;
  // zip stores links as links (-y), as tar does: followed, a link to ".." or
  // "/" would pack what lies outside the selection, without end.
  if (kind == ArchiveKind::Zip) pack = "zip -r -y -q " + q_archive + " " + joined;
  else if (ends_with(ascii_lower(archive), ".tar")) pack = "tar -cf " + tar_file(archive) + " " + joined;
  else pack = "tar -caf " + tar_file(archive) + " " + joined;
  return "cd -- " + shell_quote_plain(dir) + " || exit 1; if [ -e " + q_archive + " ]; then echo " +
         shell_quote_plain(archive + " already exists") + " >&2; exit 1; fi; " + pack;
}

std::string extract_command_line(const std::string& dir, const std::string& name, const std::string& dest,
                                 ArchiveKind kind) {
  const std::string q_dest = shell_quote(dest);
  std::string unpack;
  if (kind == ArchiveKind::Zip) {
    const std::string q_zip = shell_quote(unzip_literal(name));
    // After the unpacking, the member names that hold control characters
    // (which unzip leaves out of the names it writes), for the report.
    unpack = "unzip -q " + q_zip + " -d " + q_dest + " && { unzip -Z1 " + q_zip + " | grep -F '^' || :; }";
  } else {
    unpack = "tar -xf " + tar_file(name) + " -C " + q_dest;
  }
  return "cd -- " + shell_quote_plain(dir) + " && mkdir " + q_dest + " && " + unpack;
}

std::optional<std::string> compress_remote(Sessions& sessions, std::uint32_t id, const std::string& dir,
                                           const std::vector<std::string>& names, const std::string& archive) {
  if (auto bad = check_file_name(archive)) return bad;
  if (names.empty()) return std::string("Nothing to compress");
  for (const auto& n : names)
    if (auto bad = check_file_name(n)) return bad;
  const auto kind = archive_kind(archive);
  if (!kind) return std::string("Name the archive .tar.gz, .tar.xz, .tar.bz2, .tar or .zip");
  return run_archive_command(sessions, id, compress_command_line(dir, names, archive, kind->kind));
}

Reply remote_extract(Sessions& sessions, std::uint32_t id, const std::string& dir, const std::string& name) {
  const auto kind = archive_kind(name);
  if (!kind) return Reply::fail("Not an archive this can extract");
  std::vector<std::string> names;
  Reply listed = with_transport(sessions, id, [&](Transport& t) {
    auto r = t.list(dir);
    if (!r.ok()) return Reply::fail(r.error());
    for (const auto& e : *r) names.push_back(e.name);
    return Reply::null();
  });
  if (!listed.ok()) return listed;
  const std::string dest = extract_destination(kind->stem, names);
  if (auto bad = check_file_name(name)) return Reply::fail(*bad);
  if (auto bad = check_file_name(dest)) return Reply::fail(*bad);
  std::string listing;
  if (auto err = run_archive_command(sessions, id, extract_command_line(dir, name, dest, kind->kind), &listing))
    return Reply::fail(*err);
  std::vector<std::string> unkept;
  Reply looked = with_transport(sessions, id, [&](Transport& t) {
    unkept = names_not_kept(t, join_remote(dir, dest), listing);
    return Reply::null();
  });
  if (!looked.ok()) return looked;
  return Reply::success({{"folder", dest}, {"unkept", unkept}});
}

std::vector<std::string> names_not_kept(Transport& t, const std::string& dest, const std::string& listing) {
  std::vector<std::string> unkept;
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string member = listing.substr(at, end - at);
    at = end + 1;
    if (!shows_control_character(member)) continue;
    // A name that merely holds a caret is there as listed.
    std::string path = member;
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? dest : join_remote(dest, path.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    auto entries = t.list(folder);
    const bool there = entries.ok() && std::any_of(entries->begin(), entries->end(),
                                                   [&](const FileEntry& e) { return e.name == leaf; });
    if (!there) unkept.push_back(member);
  }
  return unkept;
}

}  // namespace wendrel::app
