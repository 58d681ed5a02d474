/*
 * Runs malloc_trim on a detached thread, with one atomic flag admitting a single trim at a time.
 */
#include "runtime/heap_trim.h"

#include <malloc.h>

#include <atomic>
#include <thread>

namespace wendrel::app {
namespace {

std::atomic<bool> g_trim_running{false};

}  // namespace

void trim_heap_soon() {
  if (g_trim_running.exchange(true)) return;
  try {
    std::thread([] {
      ::malloc_trim(0);
      g_trim_running.store(false);
    }).detach();
  } catch (...) {
    // No thread started, so nothing else would clear the flag and later requests would all return
    // early.
    g_trim_running.store(false);
  }
}

}  // namespace wendrel::app
