#pragma once
// EDITED_FILES: the local copies that a running edit watcher looks after.
// Each call takes the set's own lock for that one look-up, insertion or
// removal; it is never held while a transport is used.

#include <cstddef>
#include <string>

namespace wendrel::app {

bool edited_files_contains(const std::string& local_path);
// Answers false when the path was in the set already.
bool edited_files_insert(const std::string& local_path);
void edited_files_remove(const std::string& local_path);
// How many watchers run (for tests and diagnostics).
std::size_t edited_files_count();

}  // namespace wendrel::app
