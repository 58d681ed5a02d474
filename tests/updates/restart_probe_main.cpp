// The old build's side of a restart into an installed update, as a program
// of its own: started with the new build's path, it restarts into it the
// way the program does after an install (the update watcher spawned from
// this same program, then an exec of the new build). Started with the
// watcher's arguments it is that watcher, entered as the program's own main
// enters it.
#include <cstdio>
#include <string>

#include "updates/start_watch.h"
#include "updates/updater.h"

int main(int argc, char** argv) {
  if (auto rc = wendrel::app::run_update_watch(argc, argv)) return *rc;
  if (argc != 2) return 2;
  const std::string why = wendrel::app::default_updater_config().restart(argv[1]);
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}
