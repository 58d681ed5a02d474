/*
 * Ignores SIGPIPE process-wide; concurrent first callers wait until that is done.
 */
#include "net/sigpipe.h"

#include <csignal>
#include <mutex>

namespace wendrel {

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace wendrel
