/*
 * Keeps at most one watched folder registered in a global slot and runs a detached thread that
 * carries its changes to the server. The watcher's handler sends each change into a channel; the
 * thread connects, optionally syncs, then collects messages into batches and applies them.
 * Clearing the slot is how a keep-up ends: it destroys the watcher, which closes the channel and
 * lets the thread finish what is queued and return. The token ties a thread to its own slot entry,
 * and a separate count of running threads lets callers wait for those that outlive theirs.
 */
#include "keepup/keep_up.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "connect/reconnecting_transport.h"
#include "keepup/change_channel.h"
#include "keepup/keep_up_batch.h"
#include "local/dir_watcher.h"
#include "runtime/failure.h"
#include "sync/sync_setup.h"

namespace wendrel::app {

namespace {

using Clock = std::chrono::steady_clock;

struct KeepUp {
  std::uint32_t session = 0;
  std::string local;
  std::string remote;
  // Tells this keep-up from a later one on the same session, so a thread
  // that fails can end only its own keep-up.
  std::uint64_t token = 0;
  // Its handler owns the only sender of the thread's channel: dropping the
  // watcher closes the channel, which ends the thread.
  std::unique_ptr<DirWatcher> watcher;
};

std::mutex g_keep_up_lock;  // guards g_keep_up; never held during remote work or while emitting
std::optional<KeepUp> g_keep_up;
std::atomic<std::uint64_t> g_next_token{0};
std::atomic<std::int64_t> g_quiet_ms{600};
std::atomic<std::int64_t> g_longest_ms{3000};

// Keep-up threads that haven't returned yet (they are detached).
std::mutex g_threads_lock;
std::condition_variable g_threads_done;
int g_threads_running = 0;

void thread_started() {
  std::lock_guard<std::mutex> g(g_threads_lock);
  ++g_threads_running;
}

void thread_ended() {
  std::lock_guard<std::mutex> g(g_threads_lock);
  if (--g_threads_running == 0) g_threads_done.notify_all();
}

// Test and removal share one lock, so of several callers ending the same keep-up just one gets its
// session and reports it. The predicate runs with g_keep_up_lock held and must not call anything
// that takes it.
std::optional<std::uint32_t> end_if(const std::function<bool(const KeepUp&)>& matches) {
  std::lock_guard<std::mutex> g(g_keep_up_lock);
  if (!g_keep_up || !matches(*g_keep_up)) return std::nullopt;
  const std::uint32_t session = g_keep_up->session;
  g_keep_up.reset();
  return session;
}

bool end_own_keep_up(std::uint64_t token) {
  return end_if([token](const KeepUp& k) { return k.token == token; }).has_value();
}

void emit_keepup_event(const EmitAll& emit, const nlohmann::json& payload) {
  if (emit) emit("keepup", payload);
}

struct KeepUpRun {
  EmitAll emit;
  std::shared_ptr<ChangeChannel> rx;
  ConnectConfig settings;
  KeepUpTarget target;
  std::uint32_t session = 0;
  bool sync_first = false;
  std::uint64_t token = 0;
};

void run_keep_up(KeepUpRun& run) {
  // A thread whose keep-up was already ended or replaced says nothing, so a late failure can't be
  // taken for the end of a newer keep-up on the same session.
  auto end_with = [&run](const std::string& reason) {
    if (end_own_keep_up(run.token))
      emit_keepup_event(run.emit, {{"event", "stopped"}, {"session", run.session}, {"reason", reason}});
  };
  // The watcher is already running, so changes made during the connect and the first sync wait in
  // the channel.
  auto connected = connect_with_reconnect(run.settings);
  if (!connected) {
    end_with("couldn't connect: " + format_core_error(connected.error()));
    return;
  }
  std::unique_ptr<Transport> transport = std::move(connected).value();
  if (run.sync_first) {
    SyncCounters thrown_away;
    const Status first = run_sync_passes(
        *transport, run.target.local, run.target.remote, SyncDirection::Upload, run.target.masks, run.target.mirror,
        /*confirm_empty=*/false, [](const TreeEvent&) { return true; }, thrown_away);
    if (!first) {
      end_with("initial sync failed: " + format_core_error(first.error()));
      return;
    }
  }
  const auto quiet = std::chrono::milliseconds(g_quiet_ms.load());
  const auto longest = std::chrono::milliseconds(g_longest_ms.load());
  // Ends only when the channel is closed and empty, so changes queued before a stop are still
  // applied.
  while (std::optional<ChangeMessage> first = run.rx->receive()) {
    const auto started = Clock::now();
    std::vector<std::string> paths = std::move(first->paths);
    bool overflow = first->overflow;
    for (;;) {
      const auto now = Clock::now();
      // Each message restarts the quiet wait, but the cap runs from the first. With 600 and 3000
      // ms, a change at 2800 leaves 200, so the wait ends at 3000 and not 3400. Once left is zero,
      // messages already queued are still taken.
      const auto left = std::max(Clock::duration::zero(), started + longest - now);
      std::optional<ChangeMessage> more = run.rx->receive_until(now + std::min<Clock::duration>(left, quiet));
      if (!more) break;
      paths.insert(paths.end(), std::make_move_iterator(more->paths.begin()),
                   std::make_move_iterator(more->paths.end()));
      overflow = overflow || more->overflow;
    }
    BatchResult result;
    apply_batch(*transport, run.target, paths, result);
    // Changes were lost: what the paths cannot tell, a full pass finds.
    if (overflow) apply_full_pass(*transport, run.target, result);
    // Paths that led to no action, such as excluded ones, cause no event. An overflow is reported
    // even if the full pass changed nothing.
    if (result.empty() && !overflow) continue;
    nlohmann::json applied = {{"event", "applied"},
                              {"session", run.session},
                              {"uploaded", result.uploaded},
                              {"deleted", result.deleted},
                              {"errors", result.errors}};
    if (overflow) applied["overflow"] = true;
    emit_keepup_event(run.emit, applied);
  }
}

}  // namespace

void set_keep_up_batch_timing(std::chrono::milliseconds quiet, std::chrono::milliseconds longest) {
  g_quiet_ms = quiet.count();
  g_longest_ms = longest.count();
}

std::optional<std::uint32_t> end_keep_up(std::optional<std::uint32_t> session_filter) {
  return end_if([&](const KeepUp& k) { return !session_filter || *session_filter == k.session; });
}

void stop_keep_up(const EmitAll& emit) {
  if (auto session = end_keep_up(std::nullopt))
    emit_keepup_event(emit, {{"event", "stopped"}, {"session", *session}, {"reason", "stopped"}});
}

nlohmann::json keep_up_status() {
  std::lock_guard<std::mutex> g(g_keep_up_lock);
  if (!g_keep_up) return nullptr;
  return {{"session", g_keep_up->session}, {"local", g_keep_up->local}, {"remote", g_keep_up->remote}};
}

bool keep_up_running() {
  {
    std::lock_guard<std::mutex> g(g_keep_up_lock);
    if (g_keep_up) return true;
  }
  // The first lock is released before this one is taken, so the two are never held together here.
  std::lock_guard<std::mutex> g(g_threads_lock);
  return g_threads_running > 0;
}

bool keep_up_simulate_overflow() {
  std::lock_guard<std::mutex> g(g_keep_up_lock);
  if (!g_keep_up) return false;
  g_keep_up->watcher->simulate_overflow();
  return true;
}

// The session and folder checks come before the earlier keep-up is ended, so a wrong argument
// leaves that one running; a watcher that can't be set up is found only after. The earlier keep-up
// ends without an event.
std::optional<std::string> start_keep_up(Sessions& sessions, const EmitAll& emit, std::uint32_t session_id,
                                         const std::string& local, const std::string& remote, bool mirror,
                                         bool sync_first, const std::optional<std::string>& exclude) {
  if (!get_session(sessions, session_id)) return std::string(kNotConnected);
  std::optional<ConnectConfig> settings = copy_session_settings(sessions, session_id);
  if (!settings) return std::string(kNotConnected);
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return local + " is not a folder";

  (void)end_keep_up(std::nullopt);

  auto channel = std::make_shared<ChangeChannel>();
  // Shared so that copies of the handler hold one sender; the channel closes when the last copy
  // goes.
  auto sender = std::make_shared<ChangeSender>();
  sender->channel = channel;
  auto watcher = DirWatcher::create_tree([sender](const DirChange& change) {
    // A change with neither paths nor overflow would only start an empty batch.
    if (change.paths.empty() && !change.overflow) return;
    sender->channel->send({change.paths, change.overflow});
  });
  sender.reset();  // the handler now owns the only sender
  if (!watcher) return watcher.error().payload();
  if (auto watching = (*watcher)->watch_tree(local); !watching)
    return "can't watch " + local + ": " + watching.error().payload();

  KeepUpRun run{emit,
                channel,
                std::move(*settings),
                KeepUpTarget{local, remote, parse_masks(exclude.value_or("")), mirror},
                session_id,
                sync_first,
                ++g_next_token};
  {
    // Registered before the thread starts, so a thread that fails at once
    // always finds its own keep-up to end. A keep-up another start stored
    // meanwhile goes without an event.
    std::lock_guard<std::mutex> g(g_keep_up_lock);
    g_keep_up.reset();
    g_keep_up = KeepUp{session_id, local, remote, run.token, std::move(watcher).value()};
  }
  // Sent before the thread exists, so it comes ahead of whatever the thread reports.
  emit_keepup_event(emit, {{"event", "started"}, {"session", session_id}, {"local", local}, {"remote", remote}});
  const std::uint64_t token = run.token;
  // Counted here and not in the thread, so a wait right after the start can't see zero while the
  // thread is still coming up.
  thread_started();
  try {
    std::thread([run = std::move(run)]() mutable {
      set_thread_name("keep-up");
      run_guarded([&run] { run_keep_up(run); });
      run = KeepUpRun{};  // let go of the channel and the settings before counting out
      thread_ended();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread will count itself out, so the count is taken back here; otherwise a later wait
    // would run to its limit.
    thread_ended();
    const std::string reason = std::string("couldn't start: ") + e.what();
    if (end_own_keep_up(token))
      emit_keepup_event(emit, {{"event", "stopped"}, {"session", session_id}, {"reason", reason}});
    return reason;
  }
  return std::nullopt;
}

bool wait_keep_up_threads(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(g_threads_lock);
  return g_threads_done.wait_for(g, limit, [] { return g_threads_running == 0; });
}

}  // namespace wendrel::app
