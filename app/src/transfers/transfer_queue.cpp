#include "transfers/transfer_queue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/failure.h"
#include "transfers/job_channel.h"
#include "transfers/transfer_worker.h"

namespace wendrel::app {
namespace {

// Starts workers until the session has as many as its limit. The count is
// raised by compare-and-swap before each start, so concurrent enqueues never
// start more than the limit; a refused start lowers it again, so a later
// enqueue tries once more.
void start_workers(const std::shared_ptr<SessionTransfers>& t, const std::shared_ptr<JobChannel>& rx,
                   const EmitAll& emit, const ThreadStarter& start, const WaitClock* clock) {
  for (;;) {
    std::uint64_t w = t->workers.load();
    if (w >= worker_limit(*t)) return;
    if (!t->workers.compare_exchange_weak(w, w + 1)) continue;
    try {
      start([emit, t, rx, clock] {
        if (!run_guarded([&] { run_transfer_worker(emit, t, rx, clock); })) t->workers.fetch_sub(1);
      });
    } catch (...) {
      t->workers.fetch_sub(1);
      report_current_exception();
      return;
    }
  }
}

// Puts one job on the channel under a fresh id with its cancel flag; answers
// the id, or none when the channel is closed (the flag is then taken back).
std::optional<std::uint64_t> queue_job(SessionTransfers& t, JobChannel& channel, TransferJob job) {
  const std::uint64_t id = t.next_id.fetch_add(1) + 1;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> g(t.cancel_lock);
    t.cancel_flags[id] = cancel;
  }
  job.id = id;
  job.cancel = cancel;
  if (!channel.send(std::move(job))) {
    std::lock_guard<std::mutex> g(t.cancel_lock);
    t.cancel_flags.erase(id);
    return std::nullopt;
  }
  return id;
}

// The transfer states that ever had a job queued, also of sessions closed
// since: their workers still run what was queued, and a restart for an
// update must count those jobs too. A state is gone once its session and
// its last worker let go of it.
std::mutex g_queued_states_lock;  // guards g_queued_states
std::vector<std::weak_ptr<SessionTransfers>> g_queued_states;

void remember_queued_state(const std::shared_ptr<SessionTransfers>& t) {
  std::lock_guard<std::mutex> g(g_queued_states_lock);
  std::erase_if(g_queued_states, [](const std::weak_ptr<SessionTransfers>& w) { return w.expired(); });
  g_queued_states.push_back(t);
}

std::shared_ptr<JobChannel> channel_of(const std::shared_ptr<SessionTransfers>& t) {
  std::lock_guard<std::mutex> g(t->channel_lock);
  if (!t->channel) {
    t->channel = std::make_shared<JobChannel>();
    remember_queued_state(t);
  }
  return t->channel;
}

}  // namespace

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

Reply enqueue(Sessions& sessions, const EmitAll& emit, const EnqueueArgs& args, const ThreadStarter& start,
              const WaitClock* clock) {
  std::shared_ptr<Session> session = get_session(sessions, args.session_id);
  if (!session) return Reply::fail("not connected");
  std::shared_ptr<SessionTransfers> t = session->transfers;
  std::shared_ptr<JobChannel> channel = channel_of(t);
  const bool resume = args.resume.value_or(false);
  TransferJob job{0,
                  args.name,
                  args.local,
                  args.remote,
                  args.upload,
                  args.is_dir,
                  args.overwrite.value_or(0),
                  resume,
                  resume ? args.partial.value_or("") : std::string(),
                  nullptr,
                  args.move.value_or(false)};
  const std::optional<std::uint64_t> id = queue_job(*t, *channel, std::move(job));
  if (!id) return Reply::fail("transfer worker stopped");
  start_workers(t, channel, emit, start, clock);
  return Reply::success(nlohmann::json(*id));
}

Reply enqueue_batch(Sessions& sessions, const EmitAll& emit, const EnqueueBatchArgs& args, const ThreadStarter& start,
                    const WaitClock* clock) {
  std::shared_ptr<Session> session = get_session(sessions, args.session_id);
  if (!session) return Reply::fail("not connected");
  std::shared_ptr<SessionTransfers> t = session->transfers;
  std::shared_ptr<JobChannel> channel = channel_of(t);
  nlohmann::json ids = nlohmann::json::array();
  for (const EnqueueItem& item : args.items) {
    TransferJob job{0,     item.name,     item.local, item.remote, args.upload, item.is_dir, item.overwrite,
                    false, std::string(), nullptr,    args.move};
    const std::optional<std::uint64_t> id = queue_job(*t, *channel, std::move(job));
    // A closed channel stays closed: the items after this one would be refused too.
    if (!id) break;
    ids.push_back(*id);
  }
  if (ids.empty() && !args.items.empty()) return Reply::fail("transfer worker stopped");
  if (!ids.empty()) start_workers(t, channel, emit, start, clock);
  return Reply::success(std::move(ids));
}

std::vector<EnqueueItem> enqueue_items_of(const nlohmann::json& decoded) {
  std::vector<EnqueueItem> items;
  items.reserve(decoded.size());
  for (const auto& el : decoded)
    items.push_back({el["isDir"].get<bool>(), el["name"].get<std::string>(), el["local"].get<std::string>(),
                     el["remote"].get<std::string>(), el["overwrite"].get<std::int32_t>()});
  return items;
}

void cancel_transfer(Sessions& sessions, std::uint32_t session_id, std::uint64_t id) {
  std::shared_ptr<Session> session = get_session(sessions, session_id);
  if (!session) return;
  std::lock_guard<std::mutex> g(session->transfers->cancel_lock);
  auto it = session->transfers->cancel_flags.find(id);
  if (it != session->transfers->cancel_flags.end()) it->second->store(true);
}

void set_max_parallel(Sessions& sessions, std::uint32_t n) {
  const std::uint32_t m = n == 0 ? 1 : n;
  sessions.max_parallel().store(m);
  sessions.for_each_locked([m](Session& s) { s.transfers->max_parallel.store(m); });
}

std::size_t running_transfer_count() {
  std::vector<std::shared_ptr<SessionTransfers>> states;
  {
    std::lock_guard<std::mutex> g(g_queued_states_lock);
    for (const auto& w : g_queued_states)
      if (auto t = w.lock()) states.push_back(std::move(t));
  }
  std::size_t n = 0;
  for (const auto& t : states) {
    std::lock_guard lock(t->cancel_lock);
    n += t->cancel_flags.size();
  }
  return n;
}

void set_speed_limit(Sessions& sessions, std::uint64_t kbs) {
  sessions.for_each_locked([kbs](Session& s) { s.transfers->speed_limit.store(kbs); });
}

void set_paused(Sessions& sessions, bool paused) {
  sessions.for_each_locked([paused](Session& s) { s.transfers->paused.store(paused); });
}

void close_transfer_queue(SessionTransfers& transfers) {
  std::lock_guard<std::mutex> g(transfers.channel_lock);
  if (!transfers.channel) transfers.channel = std::make_shared<JobChannel>();
  transfers.channel->close();
}

}  // namespace wendrel::app
