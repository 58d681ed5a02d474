/*
 * Reads, checks and writes the saved-sites file, and carries the message about a file that had to
 * be moved aside. Plain readers go through load_sites, which turns a failure into an empty list. A
 * change holds sites_file_lock, calls load_sites_for_change, stops if an error is set, then passes
 * the edited list to save_sites. read_sites_file sorts the outcome of a read into four states,
 * from which load_sites_for_change decides whether a save may follow. The notice has its own
 * mutex, so take_sites_file_notice needs no sites_file_lock.
 */
#include "sites/sites_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>

#include "base/error.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "log/app_log.h"

namespace wendrel::app {
namespace {

constexpr const char* kRelativePath = ".config/wendrel/sites-ornic.json";

std::mutex g_notice_lock;  // guards g_notice
std::optional<std::string> g_notice;

// Unreadable: the text breaks the accepted forms. Failed: the bytes couldn't
// be read, which may pass; only the first is moved aside.
enum class FileState { Missing, Readable, Unreadable, Failed };

struct FileContent {
  FileState state = FileState::Missing;
  std::vector<Site> sites;
  int error = 0;  // errno of a failed read
};

FileContent read_sites_file(const std::filesystem::path& path) {
  const auto text = read_whole_file(path);
  if (!text.ok()) {
    // An error without an errno counts as EIO, so it lands in Failed and not in Missing, which
    // would let a save start from an empty list.
    const int e = text.error().os_code().value_or(EIO);
    // ENOTDIR means a part of the path is not a folder, so no sites file can exist below it.
    if (e == ENOENT || e == ENOTDIR) return {FileState::Missing, {}};
    return {FileState::Failed, {}, e};
  }
  auto sites = parse_site_list(*text);
  if (!sites) return {FileState::Unreadable, {}};
  return {FileState::Readable, std::move(*sites)};
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string errno_text() { return os_error_text(errno); }

// Creates the file's folder (0700 for the application's own folder).
std::optional<std::string> make_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return os_error_text(ec.value());
  }
  // The mode applies only when mkdir creates the folder; the parents above get default
  // permissions, and an existing folder passes through EEXIST with its mode unchanged.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_text();
  return std::nullopt;
}

// Moves an unreadable file aside so the next write can't destroy what it held.
std::optional<std::string> keep_unreadable(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".bad-" + utc_stamp();
  // The stamp counts whole seconds, so a second move within the same second finds the name taken
  // and tries the suffix -1, then -2. symlink_status doesn't follow links, so a dangling link also
  // counts as taken; rename would replace it.
  for (int i = 1; std::filesystem::exists(std::filesystem::symlink_status(aside)) && i < 100; ++i) {
    aside = path;
    aside += ".bad-" + utc_stamp() + "-" + std::to_string(i);
  }
  // Returns before the notice is set, so the user only hears of a move that took place.
  if (::rename(path.c_str(), aside.c_str()) != 0) return errno_text();
  const std::string msg = "The saved sites file couldn't be read; it was kept as “" +
                          to_valid_utf8(aside.filename().string()) + "” and a new one was started";
  write_log("warn", msg);
  std::lock_guard lock(g_notice_lock);
  g_notice = msg;
  return std::nullopt;
}

std::optional<std::string> write_replacing(const std::filesystem::path& path, const std::string& bytes) {
  auto written = write_file_atomically(path, bytes, 0600);
  if (!written.ok()) return os_error_text(written.error().os_code().value_or(EIO));
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> sites_file_path() {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return std::nullopt;
  std::string base = home;
  if (base.empty()) return std::filesystem::path(kRelativePath);
  if (base.back() != '/') base += '/';
  return std::filesystem::path(base + kRelativePath);
}

std::optional<std::vector<Site>> parse_site_list(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;  // the JSON reader would skip a byte-order mark
  // A known key twice in one site object breaks the file (the reader would
  // keep only the last one).
  std::vector<std::set<std::string>> open;  // the keys of each open container
  std::vector<bool> is_object;
  bool duplicate = false;
  auto cb = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (ev == E::object_start || ev == E::array_start) {
      open.emplace_back();
      is_object.push_back(ev == E::object_start);
    } else if (ev == E::object_end || ev == E::array_end) {
      if (!open.empty()) {
        open.pop_back();
        is_object.pop_back();
      }
    } else if (ev == E::key && open.size() == 2 && is_object.back() && !is_object.front()) {
      // Two open containers, an array outside and an object inside, mean a site object. In
      // [{"port":1,"port":2}] the second insert fails and sets duplicate. Unknown keys and keys of
      // deeper objects may repeat.
      const auto key = parsed.get<std::string>();
      static const std::set<std::string> known = {
          "name",      "protocol",  "host",           "port",          "username",      "auth_mode",
          "key_path",  "bucket",    "region",         "path",          "use_jump",      "jump_host",
          "jump_port", "jump_user", "jump_auth_mode", "jump_key_path", "save_password", "color"};
      if (known.count(key) && !open.back().insert(key).second) duplicate = true;
    }
    return true;
  };
  const auto doc = nlohmann::json::parse(text, cb, /*allow_exceptions=*/false);
  if (doc.is_discarded() || duplicate || !doc.is_array()) return std::nullopt;
  std::vector<Site> sites;
  sites.reserve(doc.size());
  for (const auto& el : doc) {
    auto r = site_from_json(el);
    // One refused element refuses the whole list; skipping it would drop that site from the file
    // at the next save.
    if (!r.site) return std::nullopt;
    sites.push_back(std::move(*r.site));
  }
  return sites;
}

std::string serialize_site_list(const std::vector<Site>& sites) {
  if (sites.empty()) return "[]";
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& s : sites) arr.push_back(site_to_json(s));
  // dump keeps its strict default here and throws on a string that isn't valid UTF-8.
  return arr.dump(2, ' ', /*ensure_ascii=*/false);
}

std::vector<Site> load_sites() {
  auto path = sites_file_path();
  if (!path) return {};
  return read_sites_file(*path).sites;
}

SitesForChange load_sites_for_change() {
  auto path = sites_file_path();
  if (!path) return {{}, std::string("cannot locate config directory")};
  auto content = read_sites_file(*path);
  // A read that failed is made once more before anything is decided: the
  // file may have been replaced while it was read.
  if (content.state == FileState::Unreadable || content.state == FileState::Failed) content = read_sites_file(*path);
  switch (content.state) {
    case FileState::Missing:
    case FileState::Readable: return {std::move(content.sites), std::nullopt};
    case FileState::Unreadable:
      // The move must succeed before an empty list is handed out, since a file still at the path
      // would be overwritten by the save that follows.
      if (auto err = keep_unreadable(*path))
        return {
            {},
            "The saved sites file couldn't be read and couldn't be moved aside (" + *err + "); nothing was changed"};
      return {{}, std::nullopt};
    case FileState::Failed: break;
  }
  return {{}, "The saved sites file couldn't be read (" + os_error_text(content.error) + "); nothing was changed"};
}

std::optional<std::string> save_sites(const std::vector<Site>& sites) {
  auto path = sites_file_path();
  if (!path) return std::string("cannot locate config directory");
  const auto dir = path->parent_path();
  if (auto err = make_folder(dir)) return err;
  return write_replacing(*path, serialize_site_list(sites));
}

// Built on first use. The mutex isn't recursive, and neither load_sites_for_change nor save_sites
// takes it, so the caller locks once around both.
std::mutex& sites_file_lock() {
  static std::mutex m;
  return m;
}

std::optional<std::string> take_sites_file_notice() {
  std::lock_guard lock(g_notice_lock);
  auto n = std::move(g_notice);
  // A moved-from optional still counts as set, so without the reset the next call would answer a
  // leftover string instead of none.
  g_notice.reset();
  return n;
}

}  // namespace wendrel::app
