/*
 * Carries edited copies that the server lacks from one run to the next. Each edit folder holds a
 * JSON record naming the server, the remote path and the time of the copy last uploaded;
 * keep_unsent_edits compares that time with the file's and moves differing copies, with their
 * records, into a folder under the application's data directory. From there they can be listed,
 * uploaded through an open session to the same server, or discarded. The record is what makes a
 * folder count: without a readable one it is passed over or reported as gone.
 */
#include "edit/unsent_edits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "base/error.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "log/app_log.h"
#include "ops/file_transfer.h"
#include "prefs/prefs.h"
#include "runtime/app_paths.h"

namespace wendrel::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordFile = ".wendrel-edit.json";
constexpr const char* kKeptFolder = "unsent-edits";

// Allocated and not destroyed, so the mutex stays usable by threads still running at program exit.
std::mutex& kept_lock() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// The remote path and the local name are kept in their text form (JSON
// holds only UTF-8) and read back as their bytes.
nlohmann::json record_json(const EditRecord& r) {
  nlohmann::json j = {{"remote", name_to_text(r.remote)},
                      {"name", name_to_text(r.name)},
                      {"protocol", protocol_form_text(r.protocol)},
                      {"host", r.host},
                      {"port", r.port},
                      {"user", r.user},
                      {"bucket", r.bucket}};
  // Two numbers in braces make a JSON array, [seconds, nanoseconds], the shape read_edit_record
  // looks for; null stands for no known upload time.
  j["uploaded"] = r.uploaded ? nlohmann::json{r.uploaded->sec, r.uploaded->nsec} : nlohmann::json(nullptr);
  return j;
}

std::optional<ProtocolKind> protocol_of(const std::string& text) {
  // Reverses protocol_form_text by trying each kind, so both directions share one spelling.
  for (ProtocolKind p : {ProtocolKind::Sftp, ProtocolKind::Ftp, ProtocolKind::Ftps, ProtocolKind::S3})
    if (text == protocol_form_text(p)) return p;
  return std::nullopt;
}

// A plain name of the kept folder: no separator, not "." or "..".
bool plain_id(const std::string& id) {
  // Checked before an id or a record's name is joined to a folder, so that the path cannot lead
  // out of it; any leading dot is refused.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos && id[0] != '.';
}

std::optional<fs::path> kept_root(bool make) {
  auto data = app_data_dir();
  if (!data) return std::nullopt;
  fs::path root = *data / kKeptFolder;
  if (make) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::nullopt;
    ::chmod(root.c_str(), 0700);  // the copies are the user's own files
  }
  return root;
}

// The copy in the folder is newer than what the server last had.
bool unsent(const std::string& folder, const EditRecord& r) {
  const auto now = modification_time(folder + "/" + r.name);
  // Any difference counts, an older time as well as a newer one, and so does a record with no
  // upload time. A copy that is gone has no time and is not unsent.
  return now && now != r.uploaded;
}

bool copy_file_into(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// Moves one edit folder's copy and record into a new folder of the kept
// place: renamed when both are on one file system, else copied first and
// the originals left for the caller's removal.
bool keep_one(const fs::path& folder, const EditRecord& r) {
  std::lock_guard<std::mutex> g(kept_lock());
  auto root = kept_root(true);
  if (!root) return false;
  static std::atomic<unsigned> counter{0};
  // The counter separates copies of one run kept within the same second, whose ids then end in
  // "-0" and "-1"; the seconds help to separate runs, as each run counts from 0 again.
  const std::string id =
      folder.filename().string() + "-" + std::to_string(::time(nullptr)) + "-" + std::to_string(counter.fetch_add(1));
  const fs::path dest = *root / id;
  std::error_code ec;
  // create_directory answers false without an error when the folder exists, so an existing one is
  // not written into.
  if (!fs::create_directory(dest, ec) || ec) return false;
  ::chmod(dest.c_str(), 0700);
  const fs::path copy = folder / r.name;
  // The copy's time goes with it: it is what tells the kept copy from the
  // contents the server had.
  struct stat st {};
  // Read before the move, because after a rename the old path is gone.
  const bool have_time = ::stat(copy.c_str(), &st) == 0;
  if (::rename(copy.c_str(), (dest / r.name).c_str()) != 0 && !copy_file_into(copy, dest / r.name)) {
    fs::remove_all(dest, ec);
    return false;
  }
  if (have_time) {
    // utimensat takes the access time first, then the modification time. A file made by copying
    // would otherwise carry the time of the copying.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, (dest / r.name).c_str(), times, 0);
  }
  return write_edit_record(dest.string(), r);
}

std::optional<fs::path> kept_folder(const std::string& id) {
  // The id is checked before it becomes a path, since callers pass the result to remove_all. The
  // folder itself need not exist.
  if (!plain_id(id)) return std::nullopt;
  auto root = kept_root(false);
  if (!root) return std::nullopt;
  return *root / id;
}

bool same_server(const EditRecord& r, const ConnectConfig& c) {
  // A config without a bucket matches a record with an empty one, as set_record_server stores it
  // that way.
  return c.protocol == r.protocol && c.host == r.host && c.port == r.port && c.user == r.user &&
         c.bucket.value_or("") == r.bucket;
}

nlohmann::json json_or_null(const std::optional<std::uint32_t>& id) {
  return id ? nlohmann::json(*id) : nlohmann::json();
}

}  // namespace

void set_record_server(EditRecord& record, const ConnectConfig& config) {
  record.protocol = config.protocol;
  record.host = config.host;
  record.port = config.port;
  record.user = config.user;
  record.bucket = config.bucket.value_or("");
}

std::string record_server_label(const EditRecord& r) {
  // Gives "ann@host:22" for user ann, or "host:443/box" for S3 with bucket box, where the user is
  // left out.
  std::string label = r.user.empty() || r.protocol == ProtocolKind::S3 ? r.host : r.user + "@" + r.host;
  label += ":" + std::to_string(r.port);
  if (!r.bucket.empty()) label += "/" + r.bucket;
  return label;
}

// Synced before it counts: a record lost in a crash would leave its edited
// copy unlisted, and so lost to the user.
bool write_edit_record(const std::string& folder, const EditRecord& record) {
  return write_file_atomically(folder + "/" + kRecordFile, record_json(record).dump()).ok();
}

std::optional<EditRecord> read_edit_record(const std::string& folder) {
  const auto text = read_whole_file(folder + "/" + kRecordFile);
  if (!text.ok()) return std::nullopt;
  try {
    const nlohmann::json j = nlohmann::json::parse(*text);
    EditRecord r;
    // at() throws on a missing key and get() on a wrong type; both end in the catch below as no
    // record. Only the bucket may be absent.
    r.remote = name_from_text(j.at("remote").get<std::string>());
    r.name = name_from_text(j.at("name").get<std::string>());
    const auto protocol = protocol_of(j.at("protocol").get<std::string>());
    if (!protocol || !plain_id(r.name)) return std::nullopt;
    r.protocol = *protocol;
    r.host = j.at("host").get<std::string>();
    r.port = j.at("port").get<std::uint16_t>();
    r.user = j.at("user").get<std::string>();
    r.bucket = j.value("bucket", "");
    // Anything but a pair leaves the time empty, and then the copy counts as unsent.
    if (const auto& up = j.at("uploaded"); up.is_array() && up.size() == 2)
      r.uploaded = FileTime{up[0].get<std::int64_t>(), up[1].get<std::int64_t>()};
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void keep_unsent_edits(const std::string& private_folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(private_folder, ec)) {
    // is_directory follows links, so links to folders have to be turned away separately.
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const std::string folder = entry.path().string();
    const auto record = read_edit_record(folder);
    // Folders with no record of their own, such as the drag cache, are skipped here.
    if (!record || !unsent(folder, *record)) continue;
    if (keep_one(entry.path(), *record))
      write_log("warn",
                "kept " + record->name + " (edited, not uploaded to " + record->remote + ") for the next start");
    else write_log("error", "could not keep the edited copy of " + record->remote + ", which was not uploaded");
  }
}

namespace {

// An open session to the record's server.
std::optional<std::uint32_t> session_to(Sessions& sessions, const EditRecord& record) {
  for (const auto& session : sessions.snapshot()) {
    const std::optional<ConnectConfig> config = session->config->copy();
    if (config && same_server(record, *config)) return session->id;
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json list_unsent_edits(Sessions& sessions) {
  nlohmann::json out = nlohmann::json::array();
  auto root = kept_root(false);
  if (!root) return out;
  std::vector<std::pair<std::int64_t, nlohmann::json>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*root, ec)) {
    if (!entry.is_directory(ec)) continue;
    const auto record = read_edit_record(entry.path().string());
    if (!record) continue;
    const auto time = modification_time((entry.path() / record->name).string());
    if (!time) continue;
    found.push_back({time->sec,
                     {{"id", entry.path().filename().string()},
                      {"name", record->name},
                      {"remote", record->remote},
                      {"server", record_server_label(*record)},
                      {"modified", time->sec},
                      {"protocol", protocol_form_text(record->protocol)},
                      {"host", record->host},
                      {"port", record->port},
                      {"user", record->user},
                      {"bucket", record->bucket},
                      {"session", json_or_null(session_to(sessions, *record))}}});
  }
  // Oldest change first; the seconds paired with each entry serve just as the sort key.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

Reply upload_unsent_edit(Sessions& sessions, const std::string& id) {
  const auto folder = kept_folder(id);
  const auto record = folder ? read_edit_record(folder->string()) : std::nullopt;
  if (!record) return Reply::fail("that edited copy is gone");
  for (const auto& session : sessions.snapshot()) {
    const std::optional<ConnectConfig> config = session->config->copy();
    if (!config || !same_server(*record, *config)) continue;
    std::lock_guard<std::mutex> g(session->transport_lock);
    // A matching session that has lost its connection does not end the search; a later one to the
    // same server may still have one.
    if (!session->transport) continue;
    auto sent =
        transfer_file(*session->transport,
                      {true, (*folder / record->name).string(), record->remote, {}, published_transfer_options()});
    // A failed upload leaves the folder in place, so the same id can be tried again.
    if (!sent) return Reply::fail(sent.error());
    std::error_code ec;
    fs::remove_all(*folder, ec);
    write_log("info", "uploaded the kept edit of " + record->remote);
    return Reply::null();
  }
  // Reached when no session matched or the matching ones had no transport.
  return Reply::fail("connect to " + record_server_label(*record) + " first");
}

Reply discard_unsent_edit(const std::string& id) {
  const auto folder = kept_folder(id);
  // Requiring a readable record confines the removal to folders that hold a kept edit.
  if (!folder || !read_edit_record(folder->string())) return Reply::fail("that edited copy is gone");
  std::error_code ec;
  fs::remove_all(*folder, ec);
  if (ec) return Reply::fail(os_error_text(ec.value()));
  write_log("info", "discarded a kept edited copy (" + id + ")");
  return Reply::null();
}

}  // namespace wendrel::app
