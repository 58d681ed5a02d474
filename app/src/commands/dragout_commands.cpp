// The drag-out commands: prepare_drag_out and drag_out.

#include "commands/records.h"
#include "commands/register_all.h"
#include "dragout/drag_cache.h"
#include "dragout/drag_out.h"

namespace wendrel::app {
namespace {

// The decoder accepts both forms of a file, so ["/a/b", 12] reaches the body as {"path": "/a/b",
// "size": 12}.
struct PrepareArgs {
  std::uint32_t session_id = 0;
  nlohmann::json files;  // [{"path", "size"}], the array form already turned into objects
  static auto fields() {
    return std::tuple{arg("sessionId", &PrepareArgs::session_id),
                      record("files", &PrepareArgs::files, "RemoteFileList", remote_file_list)};
  }
};

struct DragArgs {
  std::vector<std::string> paths;
  static auto fields() { return std::tuple{path_arg("paths", &DragArgs::paths)}; }
};

}  // namespace

void register_dragout_commands(CommandRegistry& r) {
  r.add("prepare_drag_out", RunKind::Task, [](CommandContext& c, const PrepareArgs& a) {
    std::vector<DragFile> files;
    // Reading both keys unchecked relies on remote_file_list having refused any entry without a
    // string path and an unsigned size; on a const JSON object, operator[] must not be given a
    // missing key.
    for (const auto& f : a.files) files.push_back({f["path"].get<std::string>(), f["size"].get<std::uint64_t>()});
    return prepare_drag_out(c.sessions, a.session_id, files);
  });
  // Takes no session id: it works from the given paths, and the drag belongs to the window that
  // sent the command.
  r.add("drag_out", RunKind::Task,
        [](CommandContext& c, const DragArgs& a) { return Reply::fail_or_null(drag_out(c.shell, c.window, a.paths)); });
}

}  // namespace wendrel::app
