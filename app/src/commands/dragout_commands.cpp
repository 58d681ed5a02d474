// Registers the drag-out commands: prepare_drag_out and drag_out.

#include "commands/register_all.h"
#include "dispatch/args.h"
#include "dispatch/dispatcher.h"
#include "dragout/drag_cache.h"
#include "dragout/drag_out.h"

namespace wendrel::app {

void register_dragout_commands(CommandRegistry& r) {
  r.add("prepare_drag_out", [](CommandContext& c, const DecodedArgs& a) {
    std::vector<DragFile> files;
    for (const auto& f : a.record("files"))
      files.push_back({f["path"].get<std::string>(), f["size"].get<std::uint64_t>()});
    return prepare_drag_out(c.sessions, a.u32("sessionId"), files);
  });
  r.add("drag_out", [](CommandContext& c, const DecodedArgs& a) {
    return Reply::fail_or_null(drag_out(c.shell, c.window, a.text_list("paths")));
  });
}

}  // namespace wendrel::app
