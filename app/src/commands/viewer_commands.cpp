// The viewer and edit commands: remote and local pictures, remote texts,
// and editing remote files with the desktop's default program.

#include "viewers/viewer_commands.h"
#include "commands/outcome.h"
#include "commands/register_all.h"
#include "dispatch/args.h"
#include "dispatch/dispatcher.h"
#include "edit/edit_remote.h"

namespace wendrel::app {
void register_viewer_commands(CommandRegistry& r) {
  r.add("remote_read_image", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(remote_read_image(c.sessions, a.u32("sessionId"), a.text("path")));
  });
  r.add("local_read_image",
        [](CommandContext&, const DecodedArgs& a) { return to_outcome(local_read_image(a.text("path"))); });
  r.add("remote_read_text", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(remote_read_text(c.sessions, a.u32("sessionId"), a.text("path")));
  });
  r.add("edit_remote", [](CommandContext& c, const DecodedArgs& a) {
    return to_outcome(edit_remote(c.sessions, c.shell, a.u32("sessionId"), a.text("path")));
  });
}

}  // namespace wendrel::app
