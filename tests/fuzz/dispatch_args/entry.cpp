// A command call as the front-end (or any page in the web view) may send it:
// the first byte picks a declared command, the rest is its arguments' JSON.
// The arguments decode into the command's struct, or the call is rejected
// with the dispatcher's text.

#include "commands/register_all.h"
#include "dispatch/command.h"
#include "fuzz_entry.h"

using namespace wendrel::app;

WENDREL_FUZZ_ENTRY(dispatch_args) {
  if (size == 0) return;
  const auto& table = command_table();
  const Command& cmd = table[data[0] % table.size()];
  auto text = wendrel::fuzz::as_text(data + 1, size - 1);
  nlohmann::json args = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (args.is_discarded()) return;
  Reply decoded = cmd.decoded_args(args);
  if (!decoded.ok()) {
    WENDREL_FUZZ_CHECK(dispatch_args, decoded.error.rfind("invalid args `", 0) == 0);
  } else {
    WENDREL_FUZZ_CHECK(dispatch_args, decoded.value->is_object() && decoded.value->size() == cmd.args.size());
    (void)decoded.value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  (void)find_command(std::string_view(text).substr(0, std::min<std::size_t>(text.size(), 40)));
}
