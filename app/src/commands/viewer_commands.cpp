// The viewer and edit commands: remote and local pictures, remote texts,
// and editing remote files with the desktop's default program.

#include "viewers/viewer_commands.h"
#include "commands/register_all.h"
#include "dispatch/args.h"
#include "dispatch/dispatcher.h"
#include "edit/edit_remote.h"
#include "edit/unsent_edits.h"

namespace wendrel::app {
void register_viewer_commands(CommandRegistry& r) {
  r.add("remote_read_image", [](CommandContext& c, const DecodedArgs& a) {
    return remote_read_image(c.sessions, a.u32("sessionId"), a.text("path"));
  });
  r.add("local_read_image", [](CommandContext&, const DecodedArgs& a) { return local_read_image(a.text("path")); });
  r.add("remote_read_text", [](CommandContext& c, const DecodedArgs& a) {
    return remote_read_text(c.sessions, a.u32("sessionId"), a.text("path"));
  });
  r.add("edit_remote", [](CommandContext& c, const DecodedArgs& a) {
    return edit_remote(c.sessions, c.shell, a.u32("sessionId"), a.text("path"));
  });
  r.add("list_unsent_edits", [](CommandContext&, const DecodedArgs&) { return Reply::success(list_unsent_edits()); });
  r.add("upload_unsent_edit",
        [](CommandContext& c, const DecodedArgs& a) { return upload_unsent_edit(c.sessions, a.text("id")); });
  r.add("discard_unsent_edit", [](CommandContext&, const DecodedArgs& a) { return discard_unsent_edit(a.text("id")); });
}

}  // namespace wendrel::app
