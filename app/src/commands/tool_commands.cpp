// Registers the server tools: archives packed and unpacked on the server,
// the checksums of local and remote files, and the remote console.

#include "archive/remote_archive.h"
#include "checksum/checksums.h"
#include "commands/register_all.h"
#include "console/remote_console.h"
#include "dispatch/dispatcher.h"

namespace wendrel::app {

void register_tool_commands(CommandRegistry& r) {
  r.add("remote_extract", [](CommandContext& c, const DecodedArgs& a) {
    return remote_extract(c.sessions, a.u32("sessionId"), a.text("dir"), a.text("name"));
  });
  r.add("remote_compress", [](CommandContext& c, const DecodedArgs& a) {
    return Reply::fail_or_null(
        compress_remote(c.sessions, a.u32("sessionId"), a.text("dir"), a.text_list("names"), a.text("archive")));
  });
  r.add("remote_checksum", [](CommandContext& c, const DecodedArgs& a) {
    return remote_checksum(c.sessions, a.u32("sessionId"), a.text("path"));
  });
  r.add("console_run", [](CommandContext& c, const DecodedArgs& a) {
    return console_run(c.sessions, emit_all_of(c.shell), a.u32("sessionId"), a.text("runId"), a.text("cmd"));
  });
  r.add("console_stop", [](CommandContext&, const DecodedArgs& a) {
    return Reply::success(nlohmann::json(console_stop(a.text("runId"))));
  });
  r.add("local_checksum", [](CommandContext&, const DecodedArgs& a) { return local_checksum(a.text("path")); });
}

}  // namespace wendrel::app
