#pragma once
// SIGPIPE is ignored process-wide: libssh2 and our own sockets write to peers
// that may have closed, and a write there must fail with EPIPE instead of
// ending the program.

namespace wendrel {

// Sets SIGPIPE to ignored, once per process (later calls do nothing).
void ignore_sigpipe();

}  // namespace wendrel
