// The viewer and edit commands: remote and local pictures, remote texts,
// and editing remote files with the desktop's default program.

#include "viewers/viewer_commands.h"
#include "commands/common_args.h"
#include "commands/register_all.h"
#include "edit/edit_remote.h"
#include "edit/unsent_edits.h"

namespace wendrel::app {
namespace {

struct EditId {
  // Text, not a number; it is passed on as received to both the upload and the discard.
  std::string id;
  static auto fields() { return std::tuple{arg("id", &EditId::id)}; }
};

}  // namespace

void register_viewer_commands(CommandRegistry& r) {
  // Gets the shell itself, where commands in the other groups pass just an emitter made from it.
  r.add("edit_remote", T,
        [](CommandContext& c, const SessionPath& a) { return edit_remote(c.sessions, c.shell, a.session_id, a.path); });
  r.add("list_unsent_edits", I,
        [](CommandContext& c, const NoArgs&) { return Reply::success(list_unsent_edits(c.sessions)); });
  // Needs the sessions because the copy goes back to a server; discard_unsent_edit gets the id
  // alone and so does not depend on a connection.
  r.add("upload_unsent_edit", T,
        [](CommandContext& c, const EditId& a) { return upload_unsent_edit(c.sessions, a.id); });
  r.add("discard_unsent_edit", I, [](CommandContext&, const EditId& a) { return discard_unsent_edit(a.id); });
  r.add("remote_read_image", T,
        [](CommandContext& c, const SessionPath& a) { return remote_read_image(c.sessions, a.session_id, a.path); });
  // The local twin of remote_read_image: a path without a session, so pictures on this machine can
  // be read while nothing is connected.
  r.add("local_read_image", T, [](CommandContext&, const PathArg& a) { return local_read_image(a.path); });
  r.add("remote_read_text", T,
        [](CommandContext& c, const SessionPath& a) { return remote_read_text(c.sessions, a.session_id, a.path); });
}

}  // namespace wendrel::app
