#pragma once
// The one list of the front-end's 77 commands: name, how it runs and its
// arguments in decoding order. Bodies are registered by name elsewhere.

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
};

const std::vector<CommandInfo>& command_table();

// The command with exactly this name (byte for byte), or null. The length
// picks the candidates, so unknown lengths need no comparison.
const CommandInfo* find_command(std::string_view name);

}  // namespace wendrel::app
