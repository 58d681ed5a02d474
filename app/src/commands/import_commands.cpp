// The import commands: a WinSCP.ini export's text, and the user's OpenSSH
// client configuration. Both run as tasks: a key conversion may take seconds.

#include "commands/register_all.h"
#include "dispatch/args.h"
#include "dispatch/dispatcher.h"
#include "imports/import_report.h"
#include "imports/ssh_config_import.h"
#include "imports/winscp_import.h"

namespace wendrel::app {

void register_import_commands(CommandRegistry& r) {
  r.add("import_winscp",
        [](CommandContext&, const DecodedArgs& a) { return respond_import_report(parse_winscp_ini(a.text("text"))); });
  r.add("import_ssh_config",
        [](CommandContext&, const DecodedArgs&) { return respond_import_report(import_ssh_config()); });
}

}  // namespace wendrel::app
