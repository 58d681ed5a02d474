// The server tools: archives packed and unpacked on the server, the
// checksums of local and remote files, and the remote console.

#include "archive/remote_archive.h"
#include "checksum/checksums.h"
#include "commands/common_args.h"
#include "commands/register_all.h"
#include "console/remote_console.h"
#include "shell_api.h"

namespace wendrel::app {
namespace {

struct ExtractArgs {
  std::uint32_t session_id = 0;
  // The folder and the archive's name travel as two values and are handed on unjoined.
  std::string dir;
  std::string name;
  static auto fields() {
    return std::tuple{arg("sessionId", &ExtractArgs::session_id), path_arg("dir", &ExtractArgs::dir),
                      path_arg("name", &ExtractArgs::name)};
  }
};

struct CompressArgs {
  std::uint32_t session_id = 0;
  std::string dir;
  // A list, so one call packs several entries of dir into one archive.
  std::vector<std::string> names;
  std::string archive;
  static auto fields() {
    return std::tuple{arg("sessionId", &CompressArgs::session_id), path_arg("dir", &CompressArgs::dir),
                      path_arg("names", &CompressArgs::names), path_arg("archive", &CompressArgs::archive)};
  }
};

struct ConsoleRun {
  std::uint32_t session_id = 0;
  // Chosen by the caller and sent back in each "console" event. It must differ from the id of
  // every run still going on, in other sessions too, since console_run refuses one in use.
  std::string run_id;
  std::string cmd;
  static auto fields() {
    return std::tuple{arg("sessionId", &ConsoleRun::session_id), arg("runId", &ConsoleRun::run_id),
                      arg("cmd", &ConsoleRun::cmd)};
  }
};

// No session id is needed: runs are looked up by run id alone.
struct ConsoleStop {
  std::string run_id;
  static auto fields() { return std::tuple{arg("runId", &ConsoleStop::run_id)}; }
};

}  // namespace

void register_tool_commands(CommandRegistry& r) {
  // The reply comes when the command ends. Output goes out through the emitter meanwhile, so a
  // caller must listen for events before calling.
  r.add("console_run", T, [](CommandContext& c, const ConsoleRun& a) {
    return console_run(c.sessions, emit_all_of(c.shell), a.session_id, a.run_id, a.cmd);
  });
  // Answers true when the run was found and told to stop, false when it had ended or was unknown;
  // false is a normal answer, not a failure. The stopped run still sends its own reply to
  // console_run.
  r.add("console_stop", I,
        [](CommandContext&, const ConsoleStop& a) { return Reply::success(nlohmann::json(console_stop(a.run_id))); });
  r.add("remote_extract", T, [](CommandContext& c, const ExtractArgs& a) {
    return remote_extract(c.sessions, a.session_id, a.dir, a.name);
  });
  // Success carries no value, so the answer is null; remote_extract builds its whole reply itself.
  r.add("remote_compress", T, [](CommandContext& c, const CompressArgs& a) {
    return Reply::fail_or_null(compress_remote(c.sessions, a.session_id, a.dir, a.names, a.archive));
  });
  r.add("remote_checksum", T,
        [](CommandContext& c, const SessionPath& a) { return remote_checksum(c.sessions, a.session_id, a.path); });
  // Works on a local path alone, so it needs no session and leaves the context unused.
  r.add("local_checksum", T, [](CommandContext&, const PathArg& a) { return local_checksum(a.path); });
}

}  // namespace wendrel::app
