// The browsing commands: opening and closing sessions, the remote and local
// file commands, folder sizes and find, the host-key commands, the
// preferences and the local folder watcher.

#include "browse/remote_files.h"
#include "commands/common_args.h"
#include "commands/register_all.h"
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
namespace {

// What the page sends to open a session. The form stays JSON, but it passes through
// connect_form_record first, so the body works on the decoded record. The three optional values
// may be empty and are handed on as they are.
struct ConnectArgs {
  nlohmann::json form;
  std::optional<std::string> trust_fingerprint;
  std::optional<std::string> trust_jump_fingerprint;
  std::optional<std::string> open_path;
  static auto fields() {
    return std::tuple{record("form", &ConnectArgs::form, "ConnectForm", connect_form_record),
                      arg("trustFingerprint", &ConnectArgs::trust_fingerprint),
                      arg("trustJumpFingerprint", &ConnectArgs::trust_jump_fingerprint),
                      arg("openPath", &ConnectArgs::open_path)};
  }
};

struct RemoteDelete {
  std::uint32_t session_id = 0;
  std::string path;
  // Stated by the caller; nothing here compares it with what the server holds at that path.
  bool is_dir = false;
  static auto fields() {
    return std::tuple{arg("sessionId", &RemoteDelete::session_id), path_arg("path", &RemoteDelete::path),
                      arg("isDir", &RemoteDelete::is_dir)};
  }
};

// The session-bound counterpart of FromTo, which local_rename uses. Both ends are paths on the
// same session, so one id is enough.
struct RemoteFromTo {
  std::uint32_t session_id = 0;
  std::string from;
  std::string to;
  static auto fields() {
    return std::tuple{arg("sessionId", &RemoteFromTo::session_id), path_arg("from", &RemoteFromTo::from),
                      path_arg("to", &RemoteFromTo::to)};
  }
};

struct RemoteChmod {
  std::uint32_t session_id = 0;
  std::string path;
  // A number, not octal text: octal 644 travels in JSON as 6*64 + 4*8 + 4 = 420.
  std::uint32_t mode = 0;
  static auto fields() {
    return std::tuple{arg("sessionId", &RemoteChmod::session_id), path_arg("path", &RemoteChmod::path),
                      arg("mode", &RemoteChmod::mode)};
  }
};

struct RemoteCopy {
  std::uint32_t session_id = 0;
  std::string src;
  std::string dst;
  static auto fields() {
    return std::tuple{arg("sessionId", &RemoteCopy::session_id), path_arg("src", &RemoteCopy::src),
                      path_arg("dst", &RemoteCopy::dst)};
  }
};

struct RemoteExec {
  std::uint32_t session_id = 0;
  // Declared with arg and not path_arg, because a command line is plain text and must not be
  // decoded as a path.
  std::string cmd;
  static auto fields() { return std::tuple{arg("sessionId", &RemoteExec::session_id), arg("cmd", &RemoteExec::cmd)}; }
};

struct FindRemote {
  std::uint32_t session_id = 0;
  std::string base;
  // A pattern and not a path, hence arg here while base goes through path_arg.
  std::string mask;
  static auto fields() {
    return std::tuple{arg("sessionId", &FindRemote::session_id), path_arg("base", &FindRemote::base),
                      arg("mask", &FindRemote::mask)};
  }
};

struct LocalDelete {
  std::string path;
  bool is_dir = false;
  static auto fields() { return std::tuple{path_arg("path", &LocalDelete::path), arg("isDir", &LocalDelete::is_dir)}; }
};

struct SshTerminal {
  std::string host;
  // Sixteen bits hold exactly the range of TCP ports, 0 to 65535.
  std::uint16_t port = 0;
  std::string user;
  static auto fields() {
    return std::tuple{arg("host", &SshTerminal::host), arg("port", &SshTerminal::port),
                      arg("user", &SshTerminal::user)};
  }
};

struct KeyFilePick {
  std::string current;
  static auto fields() { return std::tuple{path_arg("current", &KeyFilePick::current)}; }
};

struct HostArg {
  std::string host;
  static auto fields() { return std::tuple{arg("host", &HostArg::host)}; }
};

// The preferences stay JSON from here to save_prefs_record; prefs_record decodes them on the way
// in, so the body needs no checks of its own.
struct PrefsArg {
  nlohmann::json prefs;
  static auto fields() { return std::tuple{record("prefs", &PrefsArg::prefs, "Prefs", prefs_record)}; }
};

}  // namespace

// The registered bodies capture nothing: sessions, shell and window come from the context of each
// call. Functions that already return a Reply are passed straight through, while plain values,
// texts and optional errors are wrapped here.
void register_browse_commands(CommandRegistry& r) {
  r.add("connect_session", T, [](CommandContext& c, const ConnectArgs& a) {
    // There is no failure branch: whatever connect_session returns goes out as a success value, so
    // the page must read the outcome from that value. The braces fill the options by position, and
    // the first two have the same type, so swapping them would still compile.
    return Reply::success(
        connect_session(c.sessions, a.form, {a.trust_fingerprint, a.trust_jump_fingerprint, a.open_path}));
  });
  // A keep-up of the session ends with it ("stopped", "disconnected"), and
  // its queue closes: the workers run what is queued and end, instead of
  // waiting with their connections until the program ends.
  r.add("disconnect", T, [](CommandContext& c, const SessionArg& a) {
    // Reduces the result of end_keep_up to whether it returned a value, which is all this callback
    // reports.
    const auto end_session_keep_up = [](std::uint32_t id) { return end_keep_up(id).has_value(); };
    // Dereferences the session's queue, so it relies on every session passed to it having one.
    const SessionEnds close_queue = [](Session& s) { close_transfer_queue(*s.transfers); };
    // The two endings are passed as callbacks, so disconnect itself decides when each runs, and
    // for which session. The emitter lets it send events through the shell in addition to its
    // reply.
    return disconnect(c.sessions, a.session_id, end_session_keep_up, close_queue, emit_all_of(c.shell));
  });
  // Listing local folders is pure CPU and memory work: a couple of hundred
  // at once would starve the UI thread and hold a listing tree each, so they
  // take turns on a few threads.
  r.add("list_local", T, 6, [](CommandContext&, const PathArg& a) { return list_local(a.path); });
  // This and the remote commands below pass the session table and the id on without looking the
  // session up. An id that is no longer open is therefore for the called function to answer, and a
  // new remote command can follow the same shape.
  r.add("list_remote", T,
        [](CommandContext& c, const SessionPath& a) { return list_remote(c.sessions, a.session_id, a.path); });
  r.add("list_remote_view", T,
        [](CommandContext& c, const SessionPath& a) { return list_remote_view(c.sessions, a.session_id, a.path); });
  r.add("remote_mkdir", T,
        [](CommandContext& c, const SessionPath& a) { return remote_mkdir(c.sessions, a.session_id, a.path); });
  r.add("remote_delete", T, [](CommandContext& c, const RemoteDelete& a) {
    return remote_delete(c.sessions, a.session_id, a.path, a.is_dir);
  });
  r.add("remote_rename", T,
        [](CommandContext& c, const RemoteFromTo& a) { return remote_rename(c.sessions, a.session_id, a.from, a.to); });
  r.add("remote_chmod", T,
        [](CommandContext& c, const RemoteChmod& a) { return remote_chmod(c.sessions, a.session_id, a.path, a.mode); });
  r.add("remote_copy", T,
        [](CommandContext& c, const RemoteCopy& a) { return remote_copy(c.sessions, a.session_id, a.src, a.dst); });
  r.add("remote_exec", T,
        [](CommandContext& c, const RemoteExec& a) { return remote_exec(c.sessions, a.session_id, a.cmd); });
  r.add("find_remote", T,
        [](CommandContext& c, const FindRemote& a) { return find_remote(c.sessions, a.session_id, a.base, a.mask); });
  r.add("dir_size", T,
        [](CommandContext& c, const SessionPath& a) { return dir_size(c.sessions, a.session_id, a.path); });
  // Local, yet a task unlike the quick local commands below: adding up a folder tree can take as
  // long as the tree is large.
  r.add("local_dir_size", T, [](CommandContext&, const PathArg& a) { return local_dir_size(a.path); });

  r.add("home_local", I, [](CommandContext&, const NoArgs&) { return Reply::success(nlohmann::json(home_dir())); });
  // The text is wrapped as a JSON string because parent_local returns a plain value, not a Reply.
  r.add("parent_local", I,
        [](CommandContext&, const PathArg& a) { return Reply::success(nlohmann::json(parent_local(a.path))); });
  // Both answers are successes: false is a value for the page to read, not a rejection.
  r.add("local_is_dir", I, [](CommandContext&, const PathArg& a) { return Reply::success(local_is_dir(a.path)); });
  r.add("local_mkdir", I, [](CommandContext&, const PathArg& a) { return local_mkdir(a.path); });
  // A tree of any size.
  r.add("local_delete", I, 1, [](CommandContext&, const LocalDelete& a) { return local_delete(a.path, a.is_dir); });
  // Takes the shared FromTo, whose two ends are both decoded as paths and which carries no session
  // id.
  r.add("local_rename", I, [](CommandContext&, const FromTo& a) { return local_rename(a.from, a.to); });
  r.add("local_read_text", I, [](CommandContext&, const PathArg& a) { return local_read_text(a.path); });
  // The session bus, a child process.
  r.add("reveal_path", I, 1, [](CommandContext&, const PathArg& a) { return reveal_path(a.path); });
  // A child process.
  r.add("open_ssh_terminal", I, 1,
        [](CommandContext&, const SshTerminal& a) { return open_ssh_terminal(a.host, a.port, a.user); });
  // Choosing a file lasts as long as the user takes, so this waits on the task pool and not on the
  // UI thread. A pick that yields no path answers null.
  r.add("pick_key_file", T,
        [](CommandContext& c, const KeyFilePick& a) { return Reply::text_or_null(pick_key_file(c.shell, a.current)); });
  r.add("known_hosts_list", I, [](CommandContext&, const NoArgs&) { return known_hosts_list(); });
  // An fsync.
  r.add("known_hosts_remove", I, 1, [](CommandContext&, const HostArg& a) { return known_hosts_remove(a.host); });

  // The reply tells only whether the watch could be set up. The emitter goes along with the path,
  // so the watcher can send its events after this command has answered.
  r.add("watch_local", I, [](CommandContext& c, const PathArg& a) {
    return Reply::fail_or_null(watch_local(a.path, emit_all_of(c.shell)));
  });
  r.add("load_prefs", I, [](CommandContext&, const NoArgs&) { return Reply::success(load_prefs_reply()); });
  // An fsync.
  r.add("save_prefs", I, 1,
        [](CommandContext&, const PrefsArg& a) { return Reply::fail_or_null(save_prefs_record(a.prefs)); });
}

}  // namespace wendrel::app
