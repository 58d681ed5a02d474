#pragma once
// The one list of the front-end's commands: name, how it runs (inline or as a
// task, and on a lane of its own or not) and its arguments in decoding order.
// Bodies are registered by name in commands/; the page's command map in
// web/src/lib/bridge.ts is checked against this list by the app tests.

#include <string_view>
#include <vector>

#include "dispatch/args.h"

namespace wendrel::app {

enum class RunKind : std::uint8_t {
  Inline,  // decoded and run on the UI thread before the dispatcher returns
  Task,    // moved into a task on the async runtime, which replies when it ends
};

struct CommandInfo {
  const char* name;
  RunKind run;
  std::vector<ArgSpec> args;
  // 0: none. Else the command's calls run on a lane of their own on the task
  // pool, in order, at most `lane` at once: an inline command whose work can
  // wait on something outside the process (the session bus, a child process,
  // a long walk of the disk, an fsync) leaves the UI thread this way, and a
  // task command whose calls must take turns is bounded by it.
  std::size_t lane = 0;
};

const std::vector<CommandInfo>& command_table();

// The command with exactly this name (byte for byte), or null. The length
// picks the candidates, so unknown lengths need no comparison.
const CommandInfo* find_command(std::string_view name);

}  // namespace wendrel::app
