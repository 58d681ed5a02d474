// The transfer queue's commands: enqueue, enqueue_batch (a whole selection
// in one call), cancel_transfer, the three transfer settings and
// drop_partial (a cleared row's kept partial).

#include "commands/common_args.h"
#include "commands/records.h"
#include "commands/register_all.h"
#include "ops/file_transfer.h"
#include "shell_api.h"
#include "transfers/transfer_queue.h"

namespace wendrel::app {
namespace {

// The queue's own arguments with their keys.
struct EnqueueCall : EnqueueArgs {
  // The members are inherited, so &EnqueueCall::local has the type of a pointer to a member of the
  // base that declares it, and arg and path_arg must accept that. The struct adds no data, so it
  // can be passed on wherever EnqueueArgs is expected. A member added to the base is not read from
  // a call until it gets its key here.
  static auto fields() {
    return std::tuple{arg("sessionId", &EnqueueCall::session_id), arg("upload", &EnqueueCall::upload),
                      arg("isDir", &EnqueueCall::is_dir),         path_arg("name", &EnqueueCall::name),
                      path_arg("local", &EnqueueCall::local),     path_arg("remote", &EnqueueCall::remote),
                      arg("overwrite", &EnqueueCall::overwrite),  arg("resume", &EnqueueCall::resume),
                      path_arg("partial", &EnqueueCall::partial), arg("move", &EnqueueCall::move)};
  }
};

struct EnqueueBatchCall {
  // Session and direction are given once for the whole batch; a selection that mixes uploads and
  // downloads needs two calls.
  std::uint32_t session_id = 0;
  bool upload = false;
  nlohmann::json items;  // decoded EnqueueItems: "overwrite" 0 when left out
  // Left out counts as false: the handler fills it in before the queue sees it.
  std::optional<bool> move;
  static auto fields() {
    return std::tuple{arg("sessionId", &EnqueueBatchCall::session_id), arg("upload", &EnqueueBatchCall::upload),
                      record("items", &EnqueueBatchCall::items, "EnqueueItems", enqueue_items),
                      arg("move", &EnqueueBatchCall::move)};
  }
};

struct CancelArgs {
  std::uint32_t session_id = 0;
  // 64 bits wide, unlike the session id, so it must not be narrowed on its way to the queue.
  std::uint64_t id = 0;
  static auto fields() { return std::tuple{arg("sessionId", &CancelArgs::session_id), arg("id", &CancelArgs::id)}; }
};

struct DropPartial {
  std::string local;
  std::string partial;
  static auto fields() {
    return std::tuple{path_arg("local", &DropPartial::local), path_arg("partial", &DropPartial::partial)};
  }
};

struct SpeedLimit {
  // Unsigned, so a negative limit has no representation here.
  std::uint64_t kbs = 0;
  static auto fields() { return std::tuple{arg("kbs", &SpeedLimit::kbs)}; }
};

struct PausedArg {
  bool paused = false;
  static auto fields() { return std::tuple{arg("paused", &PausedArg::paused)}; }
};

}  // namespace

void register_transfer_commands(CommandRegistry& r) {
  r.add("enqueue", I,
        [](CommandContext& c, const EnqueueCall& a) { return enqueue(c.sessions, emit_all_of(c.shell), a); });
  r.add("enqueue_batch", I, [](CommandContext& c, const EnqueueBatchCall& a) {
    // Filled by position, so this order must follow the members of EnqueueBatchArgs. upload and
    // move are both bool and stand side by side: swapped, they would still compile and turn the
    // direction into the move flag.
    EnqueueBatchArgs args{a.session_id, a.upload, a.move.value_or(false), enqueue_items_of(a.items)};
    return enqueue_batch(c.sessions, emit_all_of(c.shell), args);
  });
  // Answers null whatever happens to the transfer, so the reply does not tell whether the id was
  // known.
  r.add("cancel_transfer", I, [](CommandContext& c, const CancelArgs& a) {
    cancel_transfer(c.sessions, a.session_id, a.id);
    return Reply::null();
  });
  // The partial is named together with its local target, and no session is involved, so this also
  // works once the session is gone.
  r.add("drop_partial", I, [](CommandContext&, const DropPartial& a) {
    drop_claimed_partial(a.local, a.partial);
    return Reply::null();
  });
  // This setting and the two below take no session id: they are handed the whole set of sessions,
  // not aimed at one.
  r.add("set_max_parallel", I, [](CommandContext& c, const CountArg& a) {
    set_max_parallel(c.sessions, a.n);
    return Reply::null();
  });
  r.add("set_speed_limit", I, [](CommandContext& c, const SpeedLimit& a) {
    set_speed_limit(c.sessions, a.kbs);
    return Reply::null();
  });
  // One command both pauses and resumes, by the value sent. Sending a state rather than a toggle
  // means a repeated call asks for the same thing again.
  r.add("set_paused", I, [](CommandContext& c, const PausedArg& a) {
    set_paused(c.sessions, a.paused);
    return Reply::null();
  });
}

}  // namespace wendrel::app
