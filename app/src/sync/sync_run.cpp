/*
 * Checks a synchronisation request on the caller's thread, then hands a copy of it to a detached
 * thread that connects, runs the passes and emits the events. The set of running sessions ties the
 * two halves together: the session is claimed before the thread starts and given back when the run
 * ends. Errors found before the start come back in the Reply; a failed connection or pass travels
 * as a "failed" event.
 */
#include "sync/sync_run.h"

#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "connect/reconnecting_transport.h"
#include "ops/masks.h"
#include "runtime/failure.h"
#include "sync/sync_setup.h"

namespace wendrel::app {

const char* const kSyncAlreadyRunning = "A synchronisation is already running on this session";

namespace {

// Holds its own copies of the arguments, since the detached thread can outlive the call that
// passed them by reference.
struct SyncRequest {
  EmitAll emit;
  ConnectConfig settings;
  std::string local;
  std::string remote;
  std::string exclude;
  std::uint32_t session = 0;
  SyncDirection direction = SyncDirection::Upload;
  bool mirror = false;
  bool confirm_empty = false;
};

std::mutex g_running_lock;          // guards g_running
std::set<std::uint32_t> g_running;  // sessions with a run in flight

// Looking up and inserting are one step under the lock: of two simultaneous calls for session 7,
// one gets true and the other, finding 7 already in the set, gets false.
bool claim_session(std::uint32_t session) {
  std::lock_guard<std::mutex> g(g_running_lock);
  return g_running.insert(session).second;
}

void release_session(std::uint32_t session) {
  std::lock_guard<std::mutex> g(g_running_lock);
  g_running.erase(session);
}

// Frees the session for the next run when the run ends, however it ends;
// before the final event, so a caller that starts the next run on hearing
// "done" is not refused.
struct RunClaim {
  std::uint32_t session;
  // Cleared by the first release, so the destructor that follows cannot erase a claim the
  // session's next run has made in between.
  bool held = true;
  void release() {
    if (held) release_session(session);
    held = false;
  }
  ~RunClaim() { release(); }
};

void emit_sync_event(const EmitAll& emit, const nlohmann::json& payload) {
  if (emit) emit("sync", payload);
}

// The copy pass and, with mirror, the removals; the final event's payload.
nlohmann::json sync_outcome(const SyncRequest& request) {
  auto connected = connect_with_reconnect(request.settings);
  if (!connected)
    return {{"event", "failed"}, {"session", request.session}, {"message", format_core_error(connected.error())}};
  std::unique_ptr<Transport> transport = std::move(connected).value();
  const MaskList masks = parse_masks(request.exclude);
  const TreeCallback report_sync_progress = [&request](const TreeEvent& ev) {
    if (const auto* bytes = std::get_if<tree_event::Bytes>(&ev))
      emit_sync_event(
          request.emit,
          {{"event", "progress"}, {"session", request.session}, {"done", bytes->done}, {"total", bytes->total}});
    return true;
  };
  SyncCounters counters;
  const Status passes = run_sync_passes(*transport, request.local, request.remote, request.direction, masks,
                                        request.mirror, request.confirm_empty, report_sync_progress, counters);
  if (!passes)
    return {{"event", "failed"}, {"session", request.session}, {"message", format_core_error(passes.error())}};
  return {{"event", "done"},
          {"session", request.session},
          {"copied", counters.copied},
          {"skipped", counters.skipped},
          {"bytes", counters.bytes}};
}

void run_sync(const SyncRequest& request) {
  // Made before any work starts, so an exception leaving sync_outcome still frees the session as
  // the stack unwinds.
  RunClaim claim{request.session};
  // The transport is local to sync_outcome, so this run's connection object is gone before the
  // session is freed.
  const nlohmann::json outcome = sync_outcome(request);
  claim.release();
  emit_sync_event(request.emit, outcome);
}

}  // namespace

std::size_t running_sync_count() {
  std::lock_guard<std::mutex> g(g_running_lock);
  return g_running.size();
}

Reply sync_run(Sessions& sessions, const EmitAll& emit, std::uint32_t session_id, const std::string& local,
               const std::string& remote, const std::string& direction_text, bool mirror,
               const std::optional<std::string>& exclude, bool confirm_empty) {
  if (!get_session(sessions, session_id)) return Reply::fail(kNotConnected);
  const std::optional<SyncDirection> direction = parse_sync_direction(direction_text);
  if (!direction) return Reply::fail(unknown_direction_text(direction_text));
  std::optional<ConnectConfig> settings = copy_session_settings(sessions, session_id);
  // The session can be closed between the first lookup and this copy, hence the second check.
  if (!settings) return Reply::fail(kNotConnected);
  // Claimed after the other checks, so the refusals above have no claim to give back.
  if (!claim_session(session_id)) return Reply::fail(kSyncAlreadyRunning);

  SyncRequest request{emit,       std::move(*settings), local,  remote,       exclude.value_or(""),
                      session_id, *direction,           mirror, confirm_empty};
  try {
    std::thread([request = std::move(request)] {
      set_thread_name("sync");
      run_guarded([&request] { run_sync(request); });
    }).detach();
  } catch (const std::system_error& e) {
    // No thread started, so no RunClaim exists to do this; without it the session would refuse
    // every later run.
    release_session(session_id);
    return Reply::fail(std::string("couldn't start the synchronisation: ") + e.what());
  }
  return Reply::null();
}

}  // namespace wendrel::app
