// The browsing commands: opening and closing sessions, the remote and local
// file commands, folder sizes and find, the host-key commands, the
// preferences and the local folder watcher.

#include "commands/register_all.h"
#include "sessions/connect_form.h"
#include "dispatch/args.h"
#include "dispatch/dispatcher.h"
#include "hostkeys/known_hosts_commands.h"
#include "lib/utf8.h"
#include "local/local_files.h"
#include "local/local_watch.h"
#include "prefs/prefs.h"
#include "sessions/session_commands.h"
#include "shell_api.h"

namespace wendrel::app {
namespace {

// A body's JSON text as the value the bridge answers with.
CommandOutcome to_outcome(const Reply& r) {
  if (!r.ok()) return CommandOutcome::failure(r.error);
  nlohmann::json v = nlohmann::json::parse(*r.json, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return CommandOutcome::failure("the reply could not be encoded");
  return CommandOutcome::success(std::move(v));
}

RecordDecoding connect_form_record(const nlohmann::json& v) {
  std::string error;
  auto decoded = decode_connect_form(v, &error);
  if (!decoded) return {std::nullopt, error};
  return {std::move(decoded), {}};
}

RecordDecoding prefs_record(const nlohmann::json& v) {
  std::string error;
  auto decoded = decode_prefs(v, &error);
  if (!decoded) return {std::nullopt, error};
  return {nlohmann::json::parse(prefs_to_json(*decoded).dump()), {}};
}

CommandOutcome connect_session_cmd(CommandContext& ctx, const DecodedArgs& a) {
  return to_outcome(Reply::success(connect_session(ctx.sessions, a.record("form"), a.opt_text("trustFingerprint"))));
}

CommandOutcome disconnect_cmd(CommandContext& ctx, const DecodedArgs& a) {
  Shell& shell = ctx.shell;
  // Keep-up runs are not part of this build yet, so none can be running.
  auto emit = [&shell](const std::string& event, const std::string& payload) {
    shell.emit_all(event, nlohmann::json::parse(payload));
  };
  return to_outcome(disconnect(ctx.sessions, a.u32("sessionId"), nullptr, emit));
}

}  // namespace

void register_browse_commands(CommandRegistry& r) {
  register_record_decoder("ConnectForm", connect_form_record);
  register_record_decoder("Prefs", prefs_record);

  r.add("connect_session", connect_session_cmd);
  r.add("disconnect", disconnect_cmd);
  r.add("list_remote", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(list_remote(c.sessions, a.u32("sessionId"), a.text("path")));
  });
  r.add("remote_mkdir", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(remote_mkdir(c.sessions, a.u32("sessionId"), a.text("path")));
  });
  r.add("remote_delete", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(remote_delete(c.sessions, a.u32("sessionId"), a.text("path"), a.flag("isDir")));
  });
  r.add("remote_rename", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(remote_rename(c.sessions, a.u32("sessionId"), a.text("from"), a.text("to")));
  });
  r.add("remote_chmod", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(remote_chmod(c.sessions, a.u32("sessionId"), a.text("path"), a.u32("mode")));
  });
  r.add("remote_copy", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(remote_copy(c.sessions, a.u32("sessionId"), a.text("src"), a.text("dst")));
  });
  r.add("remote_exec", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(remote_exec(c.sessions, a.u32("sessionId"), a.text("cmd")));
  });
  r.add("find_remote", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(find_remote(c.sessions, a.u32("sessionId"), a.text("base"), a.text("mask")));
  });
  r.add("dir_size", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(dir_size(c.sessions, a.u32("sessionId"), a.text("path")));
  });
  r.add("local_dir_size", [](CommandContext&, const DecodedArgs& a) { return to_outcome(local_dir_size(a.text("path"))); });
  r.add("list_local", [](CommandContext&, const DecodedArgs& a) { return to_outcome(list_local(a.text("path"))); });

  r.add("home_local", [](CommandContext&, const DecodedArgs&) { return CommandOutcome::success(home_dir()); });
  r.add("parent_local", [](CommandContext&, const DecodedArgs& a) {
    return CommandOutcome::success(parent_local(a.text("path")));
  });
  r.add("local_is_dir", [](CommandContext&, const DecodedArgs& a) {
    return CommandOutcome::success(local_is_dir(a.text("path")));
  });
  r.add("local_mkdir", [](CommandContext&, const DecodedArgs& a) { return to_outcome(local_mkdir(a.text("path"))); });
  r.add("local_delete", [](CommandContext&, const DecodedArgs& a) {
    return to_outcome(local_delete(a.text("path"), a.flag("isDir")));
  });
  r.add("local_rename", [](CommandContext&, const DecodedArgs& a) {
    return to_outcome(local_rename(a.text("from"), a.text("to")));
  });
  r.add("local_read_text", [](CommandContext&, const DecodedArgs& a) {
    return to_outcome(local_read_text(a.text("path")));
  });
  r.add("reveal_path", [](CommandContext&, const DecodedArgs& a) { return to_outcome(reveal_path(a.text("path"))); });
  r.add("open_ssh_terminal", [](CommandContext&, const DecodedArgs& a) {
    return to_outcome(open_ssh_terminal(a.text("host"), a.u16("port"), a.text("user")));
  });
  r.add("pick_key_file", [](CommandContext& c, const DecodedArgs& a) {
    auto chosen = c.shell.pick_file("Choose private key", key_file_start_folder(a.text("current")));
    if (!chosen) return CommandOutcome::success(nullptr);
    return CommandOutcome::success(to_valid_utf8(*chosen));
  });
  r.add("known_hosts_list", [](CommandContext&, const DecodedArgs&) { return to_outcome(known_hosts_list()); });
  r.add("known_hosts_remove", [](CommandContext&, const DecodedArgs& a) {
    return to_outcome(known_hosts_remove(a.text("host")));
  });

  r.add("watch_local", [](CommandContext& c, const DecodedArgs& a) {
    Shell& shell = c.shell;
    auto emit = [&shell](const std::string& event, const std::string& payload) {
      shell.emit_all(event, nlohmann::json::parse(payload));
    };
    if (auto err = watch_local(a.text("path"), emit)) return CommandOutcome::failure(*err);
    return CommandOutcome::success();
  });
  r.add("load_prefs", [](CommandContext&, const DecodedArgs&) {
    return CommandOutcome::success(nlohmann::json::parse(prefs_to_json(load_prefs()).dump()));
  });
  r.add("save_prefs", [](CommandContext&, const DecodedArgs& a) {
    auto prefs = decode_prefs(a.record("prefs"));
    if (!prefs) return CommandOutcome::failure("invalid preferences");
    if (auto err = save_prefs(*prefs)) return CommandOutcome::failure(*err);
    return CommandOutcome::success();
  });
}

}  // namespace wendrel::app
