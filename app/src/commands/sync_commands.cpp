// The synchronisation and keep-up commands.

#include "commands/common_args.h"
#include "commands/register_all.h"
#include "keepup/keep_up.h"
#include "shell_api.h"
#include "sync/sync_plan.h"
#include "sync/sync_run.h"

namespace wendrel::app {
namespace {

// sync_plan and sync_run: what to compare and which way.
struct SyncArgs {
  std::uint32_t session_id = 0;
  std::string local;
  std::string remote;
  std::string direction;
  bool mirror = false;
  std::optional<std::string> exclude;
  // A missing key leaves this empty and the handlers then pass false, so a caller has to send true
  // outright to confirm.
  std::optional<bool> confirm_empty;
  // Ties each JSON key to the member it fills. The keys are what callers send, so a member can be
  // renamed freely, while a changed key breaks callers.
  static auto fields() {
    return std::tuple{arg("sessionId", &SyncArgs::session_id),
                      path_arg("local", &SyncArgs::local),
                      path_arg("remote", &SyncArgs::remote),
                      arg("direction", &SyncArgs::direction),
                      arg("mirror", &SyncArgs::mirror),
                      arg("exclude", &SyncArgs::exclude),
                      arg("confirmEmpty", &SyncArgs::confirm_empty)};
  }
};

// Unlike SyncArgs this has no direction and no confirmEmpty, so a keep-up call cannot state
// either.
struct KeepUpArgs {
  std::uint32_t session_id = 0;
  std::string local;
  std::string remote;
  bool mirror = false;
  bool sync_first = false;
  std::optional<std::string> exclude;
  static auto fields() {
    return std::tuple{arg("sessionId", &KeepUpArgs::session_id), path_arg("local", &KeepUpArgs::local),
                      path_arg("remote", &KeepUpArgs::remote),   arg("mirror", &KeepUpArgs::mirror),
                      arg("syncFirst", &KeepUpArgs::sync_first), arg("exclude", &KeepUpArgs::exclude)};
  }
};

}  // namespace

void register_sync_commands(CommandRegistry& r) {
  // Takes the same SyncArgs as sync_run, so the arguments that were planned can be sent again
  // unchanged to be run.
  r.add("sync_plan", T, [](CommandContext& c, const SyncArgs& a) {
    return sync_plan(c.sessions, a.session_id, a.local, a.remote, a.direction, a.mirror, a.exclude,
                     a.confirm_empty.value_or(false));
  });
  // Unlike the plan, the run is also given an emitter, so it can send events before its reply.
  r.add("sync_run", T, [](CommandContext& c, const SyncArgs& a) {
    return sync_run(c.sessions, emit_all_of(c.shell), a.session_id, a.local, a.remote, a.direction, a.mirror, a.exclude,
                    a.confirm_empty.value_or(false));
  });
  // A successful start answers null, so the keep-up's state has to be asked for with
  // keep_up_status.
  r.add("start_keep_up", T, [](CommandContext& c, const KeepUpArgs& a) {
    return Reply::fail_or_null(start_keep_up(c.sessions, emit_all_of(c.shell), a.session_id, a.local, a.remote,
                                             a.mirror, a.sync_first, a.exclude));
  });
  r.add("keep_up_status", I, [](CommandContext&, const NoArgs&) { return Reply::success(keep_up_status()); });
  // Neither this nor keep_up_status takes a session id, though the start does: a caller cannot
  // pick one keep-up by its session.
  r.add("stop_keep_up", I, [](CommandContext& c, const NoArgs&) {
    stop_keep_up(emit_all_of(c.shell));
    return Reply::null();
  });
}

}  // namespace wendrel::app
