#pragma once

namespace wendrel::shell {

// Starts the desktop application (or hands the start to the running one) and
// runs the event loop; answers the process's exit code.
int run(int argc, char** argv);

}  // namespace wendrel::shell
