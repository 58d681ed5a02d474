#pragma once
// Commands of the remote console. Each runs on a connection of its own (made
// from the session's settings and kept for the next command of the same
// session), so browsing and the other commands of the session go on while a
// command runs. Its output is not kept: it goes to the page as "console"
// events while it arrives, at most one event every kFlushEvery, each holding
// at most kMaxEventBytes of the newest output (what did not fit is counted
// as cut). A run ends when the command does or when it is stopped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dispatch/reply.h"
#include "sessions/sessions.h"
#include "shell_api.h"

namespace wendrel::app {

inline constexpr std::chrono::milliseconds kFlushEvery{50};
inline constexpr std::size_t kMaxEventBytes = 256 * 1024;

// Runs `cmd` under the page's `run_id` and answers when it ends:
// {"exit_code": n} or {"stopped": true}; the error text when the command
// could not be run (no connection, a protocol without commands). A run id
// that is already running is refused.
Reply console_run(Sessions& sessions, const EmitAll& emit, std::uint32_t session_id, const std::string& run_id,
                  const std::string& cmd);

// Stops the run: its command gets SIGTERM and its channel is closed. Answers
// whether such a run was going on.
bool console_stop(const std::string& run_id);

// The output of one run on its way to the page: bytes in order, split into
// standard output and standard error, bounded to the newest max_bytes.
class ConsoleOutput {
 public:
  explicit ConsoleOutput(std::size_t max_bytes = kMaxEventBytes) : max_(max_bytes) {}
  void add(int stream, std::string_view bytes);
  // What came since the last take, as {"parts": [{"err": bool, "text": …}],
  // "cut": bytes dropped}; null when nothing came. Text is valid UTF-8: a
  // sequence cut by a read is held back for the next take (or, at the end,
  // written as U+FFFD), other bad bytes become U+FFFD.
  nlohmann::json take(bool at_end);

 private:
  struct Part {
    int stream;
    std::string bytes;
  };
  void trim();
  std::size_t max_;
  std::vector<Part> parts_;
  std::size_t size_ = 0;
  std::uint64_t cut_ = 0;
  std::string carry_[2];  // an unfinished UTF-8 sequence at a stream's end
};

}  // namespace wendrel::app
