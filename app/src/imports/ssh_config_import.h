#pragma once
// The OpenSSH client-configuration import: named Host entries become sites.

#include "imports/import_report.h"

namespace wendrel::app {

// Reads $HOME/.ssh/config (and its includes) and merges its hosts.
ImportOutcome import_ssh_config();

}  // namespace wendrel::app
