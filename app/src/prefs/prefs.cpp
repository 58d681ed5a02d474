/*
 * Turns the preferences file's text into a Prefs record and back, and keeps process-wide copies of
 * two of its fields for other code to read. Loading goes from path to text to JSON to
 * decode_prefs, and a failure at any of these steps leaves the defaults in place. Saving writes
 * the file before it touches the shared copies. Both end in apply_prefs, the one place that
 * changes those copies; the flag is atomic and the masks text sits behind a mutex.
 */
#include "prefs/prefs.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/error.h"
#include "base/file_io.h"
#include "base/records.h"
#include "base/utf8.h"

namespace wendrel::app {

namespace {

std::mutex g_exclude_masks_mutex;
std::string g_exclude_masks;
// The published atomic_uploads preference; each transfer reads it once.
std::atomic<bool> g_atomic_uploads{true};

constexpr const char* kRelPath = ".config/wendrel/prefs-ornic.json";

}  // namespace

std::optional<std::string> prefs_file_path() {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return std::nullopt;
  std::string h = home;
  // An empty HOME counts as set, so USERPROFILE is not consulted and the path is relative to the
  // current folder. Otherwise "/home/u" and "/home/u/" give the same result.
  if (h.empty()) return std::string(kRelPath);
  if (h.back() != '/') h.push_back('/');
  return h + kRelPath;
}

std::optional<Prefs> decode_prefs(const nlohmann::json& value, std::string* error) {
  auto fail = [&](const std::string& text) -> std::optional<Prefs> {
    if (error) *error = text;
    return std::nullopt;
  };
  if (!value.is_object()) return fail("invalid type: expected struct Prefs");
  Prefs p;
  // An absent key returns true and leaves the member's default untouched; only a present value of
  // another type fails. The calls below stop at the first failure, so the error names one key.
  auto boolean = [&](const char* key, bool& out) -> bool {
    auto it = value.find(key);
    if (it == value.end()) return true;
    if (!it->is_boolean()) {
      if (error) *error = std::string("invalid type for `") + key + "`: expected a boolean";
      return false;
    }
    out = it->get<bool>();
    return true;
  };
  if (!boolean("show_hidden", p.show_hidden) || !boolean("confirm_delete", p.confirm_delete) ||
      !boolean("confirm_overwrite", p.confirm_overwrite) || !boolean("atomic_uploads", p.atomic_uploads) ||
      !boolean("show_owner_group", p.show_owner_group) || !boolean("notify_done", p.notify_done))
    return std::nullopt;
  if (auto it = value.find("max_parallel"); it != value.end()) {
    // A whole number from 0 to 2^32-1: a fraction, an exponent form, a
    // negative or a larger value is refused, so nothing unreadable is stored.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)
      return fail("invalid value for `max_parallel`: expected a whole number from 0 to 4294967295");
    // The range check above keeps this cast from wrapping: 4294967296 would otherwise be stored as
    // 0.
    p.max_parallel = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (auto it = value.find("exclude_masks"); it != value.end()) {
    if (!it->is_string()) return fail("invalid type for `exclude_masks`: expected a string");
    p.exclude_masks = it->get<std::string>();
  }
  return p;
}

std::optional<Prefs> parse_prefs_text(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The JSON reader would skip a byte-order mark; the file format has none.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  // Duplicate keys at the top level make the text unusable; nlohmann would keep the last.
  bool duplicate = false;
  std::set<std::string> seen;
  // Depth 1 is a key of the outermost object, so {"a":1,"a":2} sets the flag while a repeat inside
  // a nested object does not. Returning true keeps every parsed value; the duplicate is judged
  // after parsing.
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text, cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (duplicate) return std::nullopt;
  // A number like 2.0 or 4e0 is parsed as a float and refused by decode_prefs.
  return decode_prefs(value);
}

std::string format_prefs(const Prefs& p) { return prefs_to_json(p).dump(2); }

// The order of these assignments is the file's key order, because ordered_json keeps insertion
// order where plain json would sort the keys.
nlohmann::ordered_json prefs_to_json(const Prefs& p) {
  nlohmann::ordered_json j;
  j["show_hidden"] = p.show_hidden;
  j["confirm_delete"] = p.confirm_delete;
  j["confirm_overwrite"] = p.confirm_overwrite;
  j["atomic_uploads"] = p.atomic_uploads;
  j["max_parallel"] = p.max_parallel;
  j["show_owner_group"] = p.show_owner_group;
  j["exclude_masks"] = p.exclude_masks;
  j["notify_done"] = p.notify_done;
  return j;
}

// The two values are published one after the other, not as a unit, so a reader in between can see
// the new flag with the old masks. The text is copied before the lock is taken, and the
// swapped-out text is freed after it is released, which keeps the locked part short.
void apply_prefs(const Prefs& prefs) {
  g_atomic_uploads.store(prefs.atomic_uploads, std::memory_order_relaxed);
  std::string copy = prefs.exclude_masks;
  std::lock_guard<std::mutex> guard(g_exclude_masks_mutex);
  g_exclude_masks.swap(copy);
}

TransferOptions published_transfer_options() {
  TransferOptions options;
  options.atomic_uploads = g_atomic_uploads.load(std::memory_order_relaxed);
  return options;
}

std::string published_exclude_masks() {
  std::lock_guard<std::mutex> guard(g_exclude_masks_mutex);
  return g_exclude_masks;
}

// A missing, unreadable or undecodable file publishes the defaults too, replacing whatever was
// published before; the file itself is not rewritten.
Prefs load_prefs() {
  Prefs prefs;
  if (auto path = prefs_file_path()) {
    if (auto text = read_whole_file(*path); text.ok()) {
      if (auto parsed = parse_prefs_text(*text)) prefs = *parsed;
    }
  }
  apply_prefs(prefs);
  return prefs;
}

std::optional<std::string> save_prefs(const Prefs& prefs) {
  auto path = prefs_file_path();
  if (!path) return std::string("cannot locate config directory");
  const std::filesystem::path file(*path);
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return os_error_text(ec.value());
  }
  // A failed write never leaves a truncated preferences file.
  if (auto written = write_file_atomically(file, format_prefs(prefs), 0644); !written.ok())
    return os_error_text(written.error().os_code().value_or(EIO));
  // Reached only once the file is written, so a failed save leaves the earlier values in force.
  apply_prefs(prefs);
  return std::nullopt;
}

}  // namespace wendrel::app
