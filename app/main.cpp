// The program's entry point: everything happens in the shell layer.
#include "shell_main.h"
#include "updates/start_watch.h"

int main(int argc, char** argv) {
  // Started by an update to watch the new build come up (no window).
  if (auto rc = wendrel::app::run_update_watch(argc, argv)) return *rc;
  return wendrel::shell::run(argc, argv);
}
