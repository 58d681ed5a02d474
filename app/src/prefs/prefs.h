#pragma once
// The preferences record and its file ".config/wendrel/prefs-ornic.json".
// Loading and every successful save publish the two preferences the back end
// applies to its work: atomic uploads (read by each transfer as it starts,
// and handed to the core in its TransferOptions) and the default exclusion
// masks.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "transport/transfer_options.h"

namespace wendrel::app {

struct Prefs {
  bool show_hidden = false;
  bool confirm_delete = true;
  bool confirm_overwrite = true;
  bool atomic_uploads = true;
  std::uint32_t max_parallel = 2;
  bool show_owner_group = false;
  std::string exclude_masks;
  bool notify_done = true;
  bool operator==(const Prefs&) const = default;
};

// The file's path under the home folder, or none when neither HOME nor
// USERPROFILE is set.
std::optional<std::string> prefs_file_path();

// Decodes a prefs object: unknown keys skipped, absent keys defaulted, a known
// key of the wrong type (or twice) makes the whole value unusable. On failure
// *error names the key and the problem.
std::optional<Prefs> decode_prefs(const nlohmann::json& value, std::string* error = nullptr);
// Decodes the file's text (one JSON object, white space around it only, no
// duplicate keys); nullopt when unusable.
std::optional<Prefs> parse_prefs_text(const std::string& text);

// The file's layout: all eight keys in order, two-space indentation, no final newline.
std::string format_prefs(const Prefs& prefs);
// The record as the commands answer it, keys in the record's order.
nlohmann::ordered_json prefs_to_json(const Prefs& prefs);

// Publishes atomic_uploads and exclude_masks to the back end's work.
void apply_prefs(const Prefs& prefs);
// The options a transfer starting now runs with (atomic uploads on until
// the preferences are loaded).
TransferOptions published_transfer_options();
// A copy of the published exclusion masks text.
std::string published_exclude_masks();

// load_prefs: the file's record or the defaults; publishes it; never fails.
Prefs load_prefs();
// save_prefs: writes the record (through a temporary file and a rename), then
// publishes it. Returns the error text on failure (nothing published then).
std::optional<std::string> save_prefs(const Prefs& prefs);

}  // namespace wendrel::app
