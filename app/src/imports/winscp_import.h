#pragma once
// The WinSCP.ini import: stored sessions become saved sites, their readable
// passwords go to the credential store, PuTTY keys are converted.

#include <string>

#include "imports/import_report.h"

namespace wendrel::app {

// Imports the sessions of the text; the text is neither logged nor kept.
ImportOutcome parse_winscp_ini(const std::string& text);

}  // namespace wendrel::app
