#include "console/remote_console.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "connect/reconnecting_transport.h"
#include "runtime/failure.h"
#include "sessions/session_commands.h"

namespace wendrel::app {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The runs going on, by the page's run id, and the connections kept between
// runs, by session id.
struct Runs {
  std::mutex lock;  // guards both maps
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> stops;
  std::map<std::uint32_t, std::unique_ptr<Transport>> idle;
};

Runs& runs() {
  static Runs r;
  return r;
}

// A connection for the session's console: the one kept from its last run
// when it still answers, else a new one from the session's settings. A login
// that answered prompts (a one-time code) cannot be repeated: such a session
// runs its commands on its own connection, under its transport lock, which
// the answer marks with an empty pointer. Nothing, with the error text in
// *error, when the command cannot be run.
std::optional<std::unique_ptr<Transport>> console_connection(Sessions& sessions, std::uint32_t id, std::string* error) {
  std::unique_ptr<Transport> kept;
  {
    std::lock_guard<std::mutex> g(runs().lock);
    // Connections of sessions that closed meanwhile go with this look.
    for (auto it = runs().idle.begin(); it != runs().idle.end();)
      it = get_session(sessions, it->first) ? std::next(it) : runs().idle.erase(it);
    if (auto it = runs().idle.find(id); it != runs().idle.end()) {
      kept = std::move(it->second);
      runs().idle.erase(it);
    }
  }
  // A server may have closed a connection left idle: ask before using it,
  // since a command is never sent twice.
  if (kept && kept->keepalive().ok()) return kept;
  std::shared_ptr<Session> session = get_session(sessions, id);
  if (!session) {
    *error = kNotConnected;
    return std::nullopt;
  }
  const std::optional<ConnectConfig> config = session->config->copy();
  bool prompted = false;
  {
    std::lock_guard<std::mutex> g(session->transport_lock);
    if (!session->transport) {
      *error = kNotConnected;
      return std::nullopt;
    }
    const TransportFeatures f = session->transport->features();
    if (!f.exec) {
      *error = format_core_error(CoreError::not_implemented(kExecUnsupported));
      return std::nullopt;
    }
    prompted = f.prompted_login;
  }
  if (prompted || !config) return std::unique_ptr<Transport>();
  auto made = connect_with_reconnect(*config);
  if (!made) {
    *error = format_core_error(made.error());
    return std::nullopt;
  }
  return std::move(made).value();
}

}  // namespace

void ConsoleOutput::add(int stream, std::string_view bytes) {
  if (bytes.empty()) return;
  if (!parts_.empty() && parts_.back().stream == stream) parts_.back().bytes.append(bytes);
  else parts_.push_back({stream, std::string(bytes)});
  size_ += bytes.size();
  // Trimmed in bulk once twice the bound has come, so a fast command costs
  // one move per bound's worth of output, not one per read.
  if (size_ > 2 * max_) trim();
}

void ConsoleOutput::trim() {
  while (size_ > max_ && !parts_.empty()) {
    Part& first = parts_.front();
    carry_[first.stream].clear();  // what it would have finished is gone
    const std::size_t over = size_ - max_;
    if (first.bytes.size() <= over) {
      size_ -= first.bytes.size();
      cut_ += first.bytes.size();
      parts_.erase(parts_.begin());
      continue;
    }
    std::size_t drop = over;
    // Start the kept text on a character, not inside one.
    while (drop < first.bytes.size() && continuation(static_cast<unsigned char>(first.bytes[drop]))) ++drop;
    first.bytes.erase(0, drop);
    size_ -= drop;
    cut_ += drop;
    if (first.bytes.empty()) parts_.erase(parts_.begin());
  }
}

nlohmann::json ConsoleOutput::take(bool at_end) {
  trim();
  nlohmann::json parts = nlohmann::json::array();
  const auto put = [&](int stream, const std::string& text) {
    if (text.empty()) return;
    if (!parts.empty() && parts.back()["err"] == (stream == 1))
      parts.back()["text"] = parts.back()["text"].get<std::string>() + text;
    else parts.push_back({{"err", stream == 1}, {"text", text}});
  };
  for (Part& p : parts_) {
    std::string text = std::move(carry_[p.stream]) + p.bytes;
    const std::size_t tail = unfinished_utf8_tail(text);
    carry_[p.stream] = text.substr(text.size() - tail);
    text.resize(text.size() - tail);
    put(p.stream, to_valid_utf8(text));
  }
  parts_.clear();
  size_ = 0;
  if (at_end)
    for (int s = 0; s < 2; ++s) put(s, to_valid_utf8(std::exchange(carry_[s], {})));
  if (parts.empty() && cut_ == 0) return nullptr;
  nlohmann::json out = {{"parts", std::move(parts)}, {"cut", cut_}};
  cut_ = 0;
  return out;
}

Reply console_run(Sessions& sessions, const EmitAll& emit, std::uint32_t id, const std::string& run_id,
                  const std::string& cmd) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> g(runs().lock);
    if (!runs().stops.emplace(run_id, stop).second) return Reply::fail("this console command is already running");
  }
  struct Forget {
    const std::string& run_id;
    ~Forget() {
      std::lock_guard<std::mutex> g(runs().lock);
      runs().stops.erase(run_id);
    }
  } forget{run_id};

  std::string error;
  auto connection = console_connection(sessions, id, &error);
  if (!connection) return Reply::fail(error);
  std::unique_ptr<Transport> own = std::move(*connection);
  const bool shared = !own;

  // The reading thread adds, the flusher sends; `done` ends the flusher.
  std::mutex out_lock;  // guards output and done
  std::condition_variable wake;
  ConsoleOutput output;
  bool done = false;
  const auto send = [&](bool at_end) {
    nlohmann::json piece;
    {
      std::lock_guard<std::mutex> g(out_lock);
      piece = output.take(at_end);
    }
    if (piece.is_null() || !emit) return;
    piece["runId"] = run_id;
    emit("console", piece);
  };
  std::thread flusher([&] {
    run_guarded([&] {
      set_thread_name("console-out");
      std::unique_lock<std::mutex> g(out_lock);
      while (!done) {
        wake.wait_for(g, kFlushEvery);
        if (done) break;
        g.unlock();
        send(false);
        g.lock();
      }
    });
  });

  // The command's shell first tells its own process id on the error
  // stream (that line is not shown), so a stop can end the command's whole
  // process group where the server does not take signals: OpenSSH refuses
  // them for root logins, and closing the channel alone leaves a quiet
  // command (sleep, tail -f) running.
  std::string pid_line;
  bool pid_known = false;
  ExecStream stream{[&](int s, std::string_view bytes) {
                      if (s == 1 && !pid_known) {
                        const auto nl = bytes.find('\n');
                        pid_line.append(bytes.substr(0, nl));
                        if (nl == std::string_view::npos) return;
                        pid_known = true;
                        bytes.remove_prefix(nl + 1);
                      }
                      std::lock_guard<std::mutex> g(out_lock);
                      output.add(s, bytes);
                    },
                    stop.get()};
  const std::string line = "echo $$ >&2; " + cmd;
  const auto end_group = [&](Transport& t) {
    if (pid_line.empty() || pid_line.find_first_not_of("0123456789") != std::string::npos) return;
    (void)t.exec("kill -TERM -- -" + pid_line + " 2>/dev/null || kill -TERM " + pid_line + " 2>/dev/null");
  };
  Result<int> code = 0;
  Reply looked = Reply::null();
  if (shared) {
    looked = with_transport(sessions, id, [&](Transport& t) {
      code = t.exec_stream(line, stream);
      if (!code && code.error().kind() == ErrorKind::Cancelled) end_group(t);
      return Reply::null();
    });
  } else {
    code = own->exec_stream(line, stream);
    if (!code && code.error().kind() == ErrorKind::Cancelled) end_group(*own);
  }
  {
    std::lock_guard<std::mutex> g(out_lock);
    done = true;
  }
  wake.notify_all();
  flusher.join();
  send(true);
  if (!looked.ok()) return looked;

  const bool stopped = !code && code.error().kind() == ErrorKind::Cancelled;
  if (own && (code || stopped)) {
    std::lock_guard<std::mutex> g(runs().lock);
    runs().idle[id] = std::move(own);  // kept for the session's next command
  }
  if (stopped) return Reply::success({{"stopped", true}});
  if (!code) return Reply::fail(code.error());
  return Reply::success({{"exit_code", *code}});
}

bool console_stop(const std::string& run_id) {
  std::lock_guard<std::mutex> g(runs().lock);
  auto it = runs().stops.find(run_id);
  if (it == runs().stops.end()) return false;
  it->second->store(true);
  return true;
}

}  // namespace wendrel::app
