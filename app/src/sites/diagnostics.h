#pragma once
// The diagnostics report: version, system, whether the credential store
// answers, the number of saved sites, and the log's path and last lines.

#include <string>

namespace wendrel::app {

// The last `count` lines of a log text (split at "\n", a "\r" before it
// dropped), joined by "\n".
std::string last_log_lines(const std::string& text, std::size_t count);
std::string diagnostics_report();

}  // namespace wendrel::app
