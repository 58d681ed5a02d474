/*
 * Declares the commands as fixed rows and finds one by name. The rows sit in a static vector built
 * on first use, and a second static sorts pointers to them into buckets by name length. A lookup
 * goes from the name's length to one bucket and compares only the names there; listing callers get
 * the vector itself. Both statics stay unchanged once built, so the pointers handed out remain
 * good until the program shuts down.
 */
#include "dispatch/command_table.h"

#include <array>

namespace wendrel::app {
namespace {

using K = ArgKind;
// Short forms for the rows below, where the second column says how a command runs. The lane in the
// last column is separate from it: a row of either kind may have one.
constexpr RunKind T = RunKind::Task;
constexpr RunKind I = RunKind::Inline;

// Kept inside a function so that the table is complete before its first reader gets it, even one
// that runs during static initialization of another source file. The language also makes the first
// call thread-safe.
const std::vector<CommandInfo>& build_table() {
  // A row is name, run kind, arguments in decoding order and, where wanted, the lane width; a row
  // that stops after its arguments gets lane 0, meaning no lane. For example, list_local ends in
  // 6, so at most six of its calls run at once, while notify ends in 1 and its calls run one after
  // another. Record rows give only the record's name, which leaves their decoder null.
  static const std::vector<CommandInfo> table = {
      // Sessions and remote files.
      {"connect_session", T, {{"form", K::Record, "ConnectForm"}, {"trustFingerprint", K::OptText}}},
      {"disconnect", T, {{"sessionId", K::U32}}},
      // Listing local folders is pure CPU and memory work: a couple of
      // hundred at once would starve the UI thread and hold a listing tree
      // each, so they take turns on a few threads.
      {"list_local", T, {{"path", K::Text}}, 6},
      {"list_remote", T, {{"sessionId", K::U32}, {"path", K::Text}}},
      {"list_remote_view", T, {{"sessionId", K::U32}, {"path", K::Text}}},
      {"remote_mkdir", T, {{"sessionId", K::U32}, {"path", K::Text}}},
      {"remote_delete", T, {{"sessionId", K::U32}, {"path", K::Text}, {"isDir", K::Bool}}},
      {"remote_rename", T, {{"sessionId", K::U32}, {"from", K::Text}, {"to", K::Text}}},
      {"remote_chmod", T, {{"sessionId", K::U32}, {"path", K::Text}, {"mode", K::U32}}},
      {"remote_copy", T, {{"sessionId", K::U32}, {"src", K::Text}, {"dst", K::Text}}},
      {"remote_exec", T, {{"sessionId", K::U32}, {"cmd", K::Text}}},
      {"console_run", T, {{"sessionId", K::U32}, {"runId", K::Text}, {"cmd", K::Text}}},
      {"console_stop", I, {{"runId", K::Text}}},
      {"find_remote", T, {{"sessionId", K::U32}, {"base", K::Text}, {"mask", K::Text}}},
      {"dir_size", T, {{"sessionId", K::U32}, {"path", K::Text}}},
      {"local_dir_size", T, {{"path", K::Text}}},
      {"edit_remote", T, {{"sessionId", K::U32}, {"path", K::Text}}},
      {"list_unsent_edits", I, {}},
      {"upload_unsent_edit", T, {{"id", K::Text}}},
      {"discard_unsent_edit", I, {{"id", K::Text}}},
      {"remote_read_image", T, {{"sessionId", K::U32}, {"path", K::Text}}},
      {"local_read_image", T, {{"path", K::Text}}},
      {"remote_read_text", T, {{"sessionId", K::U32}, {"path", K::Text}}},
      {"remote_extract", T, {{"sessionId", K::U32}, {"dir", K::Text}, {"name", K::Text}}},
      {"remote_compress", T, {{"sessionId", K::U32}, {"dir", K::Text}, {"names", K::TextList}, {"archive", K::Text}}},
      {"remote_checksum", T, {{"sessionId", K::U32}, {"path", K::Text}}},
      {"local_checksum", T, {{"path", K::Text}}},
      {"prepare_drag_out", T, {{"sessionId", K::U32}, {"files", K::Record, "RemoteFileList"}}},
      {"drag_out", T, {{"paths", K::TextList}}},
      {"pick_key_file", T, {{"current", K::Text}}},
      {"sync_plan",
       T,
       {{"sessionId", K::U32},
        {"local", K::Text},
        {"remote", K::Text},
        {"direction", K::Text},
        {"mirror", K::Bool},
        {"exclude", K::OptText},
        {"confirmEmpty", K::OptBool}}},
      {"sync_run",
       T,
       {{"sessionId", K::U32},
        {"local", K::Text},
        {"remote", K::Text},
        {"direction", K::Text},
        {"mirror", K::Bool},
        {"exclude", K::OptText},
        {"confirmEmpty", K::OptBool}}},
      {"start_keep_up",
       T,
       {{"sessionId", K::U32},
        {"local", K::Text},
        {"remote", K::Text},
        {"mirror", K::Bool},
        {"syncFirst", K::Bool},
        {"exclude", K::OptText}}},
      {"rename_sites", T, {{"renames", K::Record, "RenamePairs"}}},
      {"duplicate_site", T, {{"from", K::Text}, {"to", K::Text}}},
      {"secret_get", T, {{"account", K::Text}}},
      {"secret_set", T, {{"account", K::Text}, {"password", K::Text}}},
      {"secret_delete", T, {{"account", K::Text}}},
      {"diagnostics", T, {}},
      {"check_update", T, {}},
      {"install_update", T, {}},
      // Application, windows and the log.
      {"notify", I, {{"title", K::Text}, {"body", K::Text}}, 1},  // D-Bus
      {"open_transfers_window", I, {}},
      {"set_unfinished_transfers", I, {{"n", K::U32}}},
      {"log_event", I, {{"level", K::Text}, {"message", K::Text}}},
      {"log_dir", I, {}},
      {"quit_app", I, {}},
      {"take_pending_urls", I, {}},
      // Local files.
      {"home_local", I, {}},
      {"parent_local", I, {{"path", K::Text}}},
      {"local_is_dir", I, {{"path", K::Text}}},
      {"local_mkdir", I, {{"path", K::Text}}},
      {"local_delete", I, {{"path", K::Text}, {"isDir", K::Bool}}, 1},  // a tree of any size
      {"local_rename", I, {{"from", K::Text}, {"to", K::Text}}},
      {"local_read_text", I, {{"path", K::Text}}},
      {"reveal_path", I, {{"path", K::Text}}, 1},                                             // D-Bus, a child
      {"open_ssh_terminal", I, {{"host", K::Text}, {"port", K::U16}, {"user", K::Text}}, 1},  // a child
      {"known_hosts_list", I, {}},
      {"known_hosts_remove", I, {{"host", K::Text}}, 1},  // fsync
      // Transfers, keep-up and the local watcher.
      {"enqueue",
       I,
       {{"sessionId", K::U32},
        {"upload", K::Bool},
        {"isDir", K::Bool},
        {"name", K::Text},
        {"local", K::Text},
        {"remote", K::Text},
        {"overwrite", K::OptI32},
        {"resume", K::OptBool},
        {"partial", K::OptText},
        {"move", K::OptBool}}},
      {"enqueue_batch",
       I,
       {{"sessionId", K::U32}, {"upload", K::Bool}, {"items", K::Record, "EnqueueItems"}, {"move", K::OptBool}}},
      {"cancel_transfer", I, {{"sessionId", K::U32}, {"id", K::U64}}},
      {"drop_partial", I, {{"local", K::Text}, {"partial", K::Text}}},
      {"set_max_parallel", I, {{"n", K::U32}}},
      {"set_speed_limit", I, {{"kbs", K::U64}}},
      {"set_paused", I, {{"paused", K::Bool}}},
      {"keep_up_status", I, {}},
      {"stop_keep_up", I, {}},
      {"watch_local", I, {{"path", K::Text}}},
      // Sites, preferences and imports.
      {"list_sites", I, {}},
      {"save_site", I, {{"site", K::Record, "Site"}}},
      {"delete_site", I, {{"name", K::Text}}},
      {"delete_all_sites", I, {}},
      {"load_prefs", I, {}},
      {"save_prefs", I, {{"prefs", K::Record, "Prefs"}}, 1},  // fsync
      {"import_winscp", T, {{"text", K::Text}}},
      {"import_ssh_config", T, {}},
  };
  return table;
}

// The longest name a row may have, in bytes. set_unfinished_transfers has exactly 24, so this
// cannot be lowered, and a longer name needs it raised first because the index is filled without a
// length check.
constexpr std::size_t kMaxNameLength = 24;

// The table's rows grouped by name length. There is one bucket more than the maximum so that
// length 24 is itself a valid index. The buckets point into the static table and own nothing,
// which works because that vector never grows or moves its rows after it is built.
struct ByLength {
  std::array<std::vector<const CommandInfo*>, kMaxNameLength + 1> buckets;
  ByLength() {
    // Rows keep their table order within a bucket: length 7 holds log_dir and then enqueue, and
    // length 6 holds notify alone.
    for (const auto& c : build_table()) buckets[std::char_traits<char>::length(c.name)].push_back(&c);
  }
};

// Built on the first lookup. Its constructor asks for the table, so the table is finished first
// and, as statics are destroyed in reverse, outlives the pointers kept here.
const ByLength& by_length() {
  static const ByLength index;
  return index;
}

}  // namespace

const std::vector<CommandInfo>& command_table() { return build_table(); }

const CommandInfo* find_command(std::string_view name) {
  // This must come before the bucket is picked: a name of 25 bytes or more would index past the
  // end of the array. An empty name passes and finds bucket 0 empty.
  if (name.size() > kMaxNameLength) return nullptr;
  // Looking up "enqueue" goes to bucket 7, passes over log_dir and returns the second row; a name
  // of five bytes meets an empty bucket and compares nothing.
  for (const CommandInfo* c : by_length().buckets[name.size()])
    if (name == c->name) return c;
  return nullptr;
}

}  // namespace wendrel::app
