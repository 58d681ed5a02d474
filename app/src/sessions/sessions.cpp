#include "sessions/sessions.h"

#include <thread>

namespace wendrel::app {

void SessionConfig::store(std::optional<ConnectConfig> config) {
  {
    std::lock_guard lock(lock_);
    config_ = std::move(config);
  }
  generation_.fetch_add(1);
}

std::optional<ConnectConfig> SessionConfig::copy() const {
  std::lock_guard lock(lock_);
  return config_;
}

void Sessions::insert(std::shared_ptr<Session> session) {
  std::lock_guard lock(table_lock_);
  auto id = session->id;
  table_[id] = std::move(session);
}

bool Sessions::remove(std::uint32_t id) {
  std::shared_ptr<Session> gone;  // dropped after the lock is released
  std::lock_guard lock(table_lock_);
  auto it = table_.find(id);
  if (it == table_.end()) return false;
  gone = std::move(it->second);
  table_.erase(it);
  return true;
}

std::vector<std::shared_ptr<Session>> Sessions::snapshot() const {
  std::lock_guard lock(table_lock_);
  std::vector<std::shared_ptr<Session>> out;
  out.reserve(table_.size());
  for (const auto& [id, s] : table_) out.push_back(s);
  return out;
}

void Sessions::for_each_locked(const std::function<void(Session&)>& fn) const {
  std::lock_guard lock(table_lock_);
  for (const auto& [id, s] : table_) fn(*s);
}

std::shared_ptr<Session> get_session(const Sessions& sessions, std::uint32_t id) {
  std::lock_guard lock(sessions.table_lock_);
  auto it = sessions.table_.find(id);
  return it == sessions.table_.end() ? nullptr : it->second;
}

void keep_alive_pass(const Sessions& sessions) {
  auto list = sessions.snapshot();
  for (auto& session : list) {
    // A session busy with a command is in use, so it needs no ping; waiting
    // for its lock would hold up every session after it for as long as the
    // command runs.
    std::unique_lock lock(session->transport_lock, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    if (session->transport) (void)session->transport->keepalive();
  }
}

void keep_sessions_alive(const Sessions& sessions, std::chrono::milliseconds period, const std::atomic<bool>* stop) {
  for (;;) {
    // Sleep in short steps so a stop request is seen promptly.
    auto until = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < until) {
      if (stop && stop->load()) return;
      auto left = until - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    if (stop && stop->load()) return;
    keep_alive_pass(sessions);
  }
}

}  // namespace wendrel::app
