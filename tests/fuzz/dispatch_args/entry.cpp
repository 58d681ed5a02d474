// A command call as the front-end (or any page in the web view) may send it:
// the first byte picks a command of the table, the rest is its arguments'
// JSON. Every argument of the command is decoded; what decodes must be
// readable as its kind.

#include "commands/register_all.h"
#include "dispatch/command_table.h"
#include "dispatch/dispatcher.h"
#include "fuzz_entry.h"

using namespace wendrel::app;

namespace {

void read_back(const DecodedArgs& out, const ArgSpec& spec) {
  switch (spec.kind) {
    case ArgKind::Text: (void)out.text(spec.key); break;
    case ArgKind::Bool: (void)out.flag(spec.key); break;
    case ArgKind::U16: (void)out.u16(spec.key); break;
    case ArgKind::U32: (void)out.u32(spec.key); break;
    case ArgKind::U64: (void)out.u64(spec.key); break;
    case ArgKind::OptText: (void)out.opt_text(spec.key); break;
    case ArgKind::OptI32: (void)out.opt_i32(spec.key); break;
    case ArgKind::OptBool: (void)out.opt_bool(spec.key); break;
    case ArgKind::TextList: (void)out.text_list(spec.key); break;
    case ArgKind::Record:
      WENDREL_FUZZ_CHECK(dispatch_args, out.record(spec.key).is_object() || out.record(spec.key).is_array());
      break;
  }
}

}  // namespace

WENDREL_FUZZ_ENTRY(dispatch_args) {
  static const bool registered = [] {
    static CommandRegistry registry;
    register_all_commands(registry);
    return true;
  }();
  (void)registered;
  if (size == 0) return;
  const auto& table = command_table();
  const CommandInfo& cmd = table[data[0] % table.size()];
  auto text = wendrel::fuzz::as_text(data + 1, size - 1);
  nlohmann::json args = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (args.is_discarded()) return;
  DecodedArgs out;
  for (const ArgSpec& spec : cmd.args) {
    auto err = decode_arg(cmd.name, args, spec, out);
    if (err) {
      WENDREL_FUZZ_CHECK(dispatch_args, err->rfind("invalid args `", 0) == 0);
      break;
    }
    read_back(out, spec);
  }
  (void)out.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)find_command(std::string_view(text).substr(0, std::min<std::size_t>(text.size(), 40)));
}
