// Registers the browsing commands: opening and closing sessions, the remote
// and local file commands, folder sizes and find, the host-key commands, the
// preferences and the local folder watcher.

#include "browse/remote_files.h"
#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "hostkeys/known_hosts_commands.h"
#include "keepup/keep_up.h"
#include "local/key_file.h"
#include "local/local_files.h"
#include "local/local_watch.h"
#include "prefs/prefs_commands.h"
#include "sessions/connect_form.h"
#include "sessions/session_commands.h"
#include "shell_api.h"
#include "transfers/transfer_queue.h"

namespace wendrel::app {

void register_browse_commands(CommandRegistry& r) {
  register_record_decoder("ConnectForm", connect_form_record);
  register_record_decoder("Prefs", prefs_record);

  r.add("connect_session", [](CommandContext& c, const DecodedArgs& a) {
    return Reply::success(connect_session(c.sessions, a.record("form"), a.opt_text("trustFingerprint")));
  });
  // A keep-up of the session ends with it ("stopped", "disconnected"), and
  // its queue closes: the workers run what is queued and end, instead of
  // waiting with their connections until the program ends.
  r.add("disconnect", [](CommandContext& c, const DecodedArgs& a) {
    const auto end_session_keep_up = [](std::uint32_t id) { return end_keep_up(id).has_value(); };
    const SessionEnds close_queue = [](Session& s) { close_transfer_queue(*s.transfers); };
    return disconnect(c.sessions, a.u32("sessionId"), end_session_keep_up, close_queue, emit_all_of(c.shell));
  });
  r.add("list_remote", [](CommandContext& c, const DecodedArgs& a) {
    return list_remote(c.sessions, a.u32("sessionId"), a.text("path"));
  });
  r.add("list_remote_view", [](CommandContext& c, const DecodedArgs& a) {
    return list_remote_view(c.sessions, a.u32("sessionId"), a.text("path"));
  });
  r.add("remote_mkdir", [](CommandContext& c, const DecodedArgs& a) {
    return remote_mkdir(c.sessions, a.u32("sessionId"), a.text("path"));
  });
  r.add("remote_delete", [](CommandContext& c, const DecodedArgs& a) {
    return remote_delete(c.sessions, a.u32("sessionId"), a.text("path"), a.flag("isDir"));
  });
  r.add("remote_rename", [](CommandContext& c, const DecodedArgs& a) {
    return remote_rename(c.sessions, a.u32("sessionId"), a.text("from"), a.text("to"));
  });
  r.add("remote_chmod", [](CommandContext& c, const DecodedArgs& a) {
    return remote_chmod(c.sessions, a.u32("sessionId"), a.text("path"), a.u32("mode"));
  });
  r.add("remote_copy", [](CommandContext& c, const DecodedArgs& a) {
    return remote_copy(c.sessions, a.u32("sessionId"), a.text("src"), a.text("dst"));
  });
  r.add("remote_exec", [](CommandContext& c, const DecodedArgs& a) {
    return remote_exec(c.sessions, a.u32("sessionId"), a.text("cmd"));
  });
  r.add("find_remote", [](CommandContext& c, const DecodedArgs& a) {
    return find_remote(c.sessions, a.u32("sessionId"), a.text("base"), a.text("mask"));
  });
  r.add("dir_size", [](CommandContext& c, const DecodedArgs& a) {
    return dir_size(c.sessions, a.u32("sessionId"), a.text("path"));
  });
  r.add("local_dir_size", [](CommandContext&, const DecodedArgs& a) { return local_dir_size(a.text("path")); });
  r.add("list_local", [](CommandContext&, const DecodedArgs& a) { return list_local(a.text("path")); });

  r.add("home_local", [](CommandContext&, const DecodedArgs&) { return Reply::success(nlohmann::json(home_dir())); });
  r.add("parent_local", [](CommandContext&, const DecodedArgs& a) {
    return Reply::success(nlohmann::json(parent_local(a.text("path"))));
  });
  r.add("local_is_dir",
        [](CommandContext&, const DecodedArgs& a) { return Reply::success(local_is_dir(a.text("path"))); });
  r.add("local_mkdir", [](CommandContext&, const DecodedArgs& a) { return local_mkdir(a.text("path")); });
  r.add("local_delete",
        [](CommandContext&, const DecodedArgs& a) { return local_delete(a.text("path"), a.flag("isDir")); });
  r.add("local_rename",
        [](CommandContext&, const DecodedArgs& a) { return local_rename(a.text("from"), a.text("to")); });
  r.add("local_read_text", [](CommandContext&, const DecodedArgs& a) { return local_read_text(a.text("path")); });
  r.add("reveal_path", [](CommandContext&, const DecodedArgs& a) { return reveal_path(a.text("path")); });
  r.add("open_ssh_terminal", [](CommandContext&, const DecodedArgs& a) {
    return open_ssh_terminal(a.text("host"), a.u16("port"), a.text("user"));
  });
  r.add("pick_key_file", [](CommandContext& c, const DecodedArgs& a) {
    return Reply::text_or_null(pick_key_file(c.shell, a.text("current")));
  });
  r.add("known_hosts_list", [](CommandContext&, const DecodedArgs&) { return known_hosts_list(); });
  r.add("known_hosts_remove", [](CommandContext&, const DecodedArgs& a) { return known_hosts_remove(a.text("host")); });

  r.add("watch_local", [](CommandContext& c, const DecodedArgs& a) {
    return Reply::fail_or_null(watch_local(a.text("path"), emit_all_of(c.shell)));
  });
  r.add("load_prefs", [](CommandContext&, const DecodedArgs&) { return Reply::success(load_prefs_reply()); });
  r.add("save_prefs", [](CommandContext&, const DecodedArgs& a) {
    return Reply::fail_or_null(save_prefs_record(a.record("prefs")));
  });
}

}  // namespace wendrel::app
