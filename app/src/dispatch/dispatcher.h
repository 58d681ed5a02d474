#pragma once
// The command dispatcher: finds a command by name in the registry, runs
// inline commands on the calling (UI) thread and moves task commands onto the
// async runtime; every matched call gets one reply. The inline commands that
// can wait on the outside world (a lane in their declaration) run off it, and
// answer when their work is done.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/command.h"
#include "dispatch/off_loop.h"
#include "dispatch/reply.h"

namespace wendrel::app {

class AsyncPool;

// One call as the shell delivers it.
struct CommandRequest {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON
  std::string window;          // label of the calling window
  // One-shot answer: (true, value) resolves the page's call, (false, text) rejects it.
  std::function<void(bool ok, nlohmann::json value)> reply;
  // The caller takes a failure as an object instead of the bare text:
  // {"message": text, "reason": name, "code": the protocol's code when one
  // was read}, so the page can decide on the reason.
  bool error_objects = false;
};

// The rejection a caller that takes error objects gets for a failed reply.
nlohmann::json error_object(const Reply& failed);

class Dispatcher {
 public:
  Dispatcher(Shell& shell, Sessions& sessions, const CommandRegistry& registry, AsyncPool& pool);

  // Answers false (and leaves the request unanswered) for a name that is not a
  // command; the shell then rejects with "Command {} not found".
  bool invoke_handler(CommandRequest request);

 private:
  void run(const Command& command, CommandRequest& request);

  Shell& shell_;
  Sessions& sessions_;
  const CommandRegistry& registry_;
  AsyncPool& pool_;
  OffLoopLanes off_loop_;
};

// The shell's text for a name that is not a command.
std::string command_not_found_text(const std::string& name);

}  // namespace wendrel::app
