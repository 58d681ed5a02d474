#pragma once
// The table of open sessions and the keep-alive loop that pings them.
//
// Lock rules: the table lock is held only to look up, insert, remove or copy
// references, never during a transport call; a session's transport lock is
// held for the whole remote work of one command.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/records.h"
#include "transport/transport.h"

namespace wendrel::app {

class JobChannel;  // transfers/job_channel.h

// What a command on a session answers when the session is gone or has no
// connection.
inline constexpr const char* kNotConnected = "not connected";

// The settings a session connected with, held once for the session and its
// transfer workers: the synchronisation plan and run, keep-up, the console
// and editing copy them to connect on their own, and each transfer worker
// opens its own connection with them.
class SessionConfig {
 public:
  // Stores the settings of a new connection (none: not connected), then
  // raises the generation.
  void store(std::optional<ConnectConfig> config);
  // A copy; none means "not connected".
  std::optional<ConnectConfig> copy() const;
  // Raised by every store. A transfer worker whose connection was made for
  // another generation connects again before its next job.
  std::uint64_t generation() const { return generation_.load(); }

 private:
  mutable std::mutex lock_;  // guards config_; held only while copying it
  std::optional<ConnectConfig> config_;
  std::atomic<std::uint64_t> generation_{0};
};

// The per-session transfer state, shared by the session, the transfer
// commands and every transfer worker of the session. Each field has its own
// lock or is atomic; no two of these locks are ever held at once.
struct SessionTransfers {
  std::uint32_t session_id = 0;
  std::atomic<std::uint64_t> max_parallel{0};  // 0 reads as 2
  // The session's settings (the same object as the session's own).
  std::shared_ptr<SessionConfig> config = std::make_shared<SessionConfig>();

  // The job queue, made by the first enqueue and closed when the session is
  // disconnected (its workers then run what is queued and end).
  std::mutex channel_lock;  // guards channel (not the queue inside it)
  std::shared_ptr<JobChannel> channel;
  // One cancel flag per queued or running job, by transfer id.
  std::mutex cancel_lock;  // guards cancel_flags
  std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> cancel_flags;
  std::atomic<std::uint64_t> next_id{0};      // the last id handed out
  std::atomic<std::uint64_t> workers{0};      // worker threads started and not yet ended
  std::atomic<std::uint64_t> speed_limit{0};  // KiB/s per running transfer; 0 = unlimited
  std::atomic<bool> paused{false};
};

struct Session {
  explicit Session(std::uint32_t session_id) : id(session_id) { transfers->session_id = session_id; }

  std::shared_ptr<SessionTransfers> transfers = std::make_shared<SessionTransfers>();
  std::mutex transport_lock;  // the session's transport lock; guards transport
  std::unique_ptr<Transport> transport;
  // The session's settings, shared with its transfer workers.
  const std::shared_ptr<SessionConfig> config = transfers->config;
  const std::uint32_t id;
};

// What ends with a session besides its connection (its transfer queue): run
// by disconnect once the session is out of the table. The areas that keep
// work per session hand it in, so this one needs to know none of them.
using SessionEnds = std::function<void(Session&)>;

class Sessions {
 public:
  // Takes the next id (1, 2, 3 ...; never reused during a run).
  std::uint32_t take_next_id() { return next_id_.fetch_add(1) + 1; }
  void insert(std::shared_ptr<Session> session);
  // Removes the session; answers whether it was there.
  bool remove(std::uint32_t id);
  // A reference copy of every open session (table order).
  std::vector<std::shared_ptr<Session>> snapshot() const;
  // Runs fn for every open session while holding the table lock (for passing
  // a transfer setting to every session; fn must not touch a transport).
  void for_each_locked(const std::function<void(Session&)>& fn) const;

  std::atomic<std::uint32_t>& max_parallel() { return max_parallel_; }

 private:
  friend std::shared_ptr<Session> get_session(const Sessions&, std::uint32_t);
  mutable std::mutex table_lock_;  // the table lock; guards table_
  std::map<std::uint32_t, std::shared_ptr<Session>> table_;
  std::atomic<std::uint32_t> next_id_{0};
  std::atomic<std::uint32_t> max_parallel_{0};
};

// The session with this id, or null. The table lock is released before it answers.
std::shared_ptr<Session> get_session(const Sessions& sessions, std::uint32_t id);

// One keep-alive pass: pings every open session's connection in turn under its
// transport lock; a session whose lock is taken (busy with a command) is
// passed over, never waited for. Every outcome is dropped.
void keep_alive_pass(const Sessions& sessions);

// The keep-alive loop: sleeps `period`, runs a pass, and again, until
// `stop` (when given) turns true.
inline constexpr std::chrono::seconds kKeepAlivePeriod{30};
void keep_sessions_alive(const Sessions& sessions, std::chrono::milliseconds period = kKeepAlivePeriod,
                         const std::atomic<bool>* stop = nullptr);

}  // namespace wendrel::app
