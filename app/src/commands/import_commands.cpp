// The import commands: a WinSCP.ini export's text, and the user's OpenSSH
// client configuration. Both run as tasks: a key conversion may take seconds.

#include "commands/register_all.h"
#include "imports/import_report.h"
#include "imports/ssh_config_import.h"
#include "imports/winscp_import.h"

namespace wendrel::app {
namespace {

struct IniText {
  std::string text;
  static auto fields() { return std::tuple{arg("text", &IniText::text)}; }
};

}  // namespace

void register_import_commands(CommandRegistry& r) {
  r.add("import_winscp", RunKind::Task,
        [](CommandContext&, const IniText& a) { return respond_import_report(parse_winscp_ini(a.text)); });
  r.add("import_ssh_config", RunKind::Task,
        [](CommandContext&, const NoArgs&) { return respond_import_report(import_ssh_config()); });
}

}  // namespace wendrel::app
