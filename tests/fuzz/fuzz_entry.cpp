/*
 * Keeps the one list of entries, built on first use so that registrations in other files may run
 * earlier.
 */
#include "fuzz_entry.h"

#include <cstdio>
#include <cstdlib>

namespace wendrel::fuzz {

std::vector<Entry>& entries() {
  static std::vector<Entry> all;
  return all;
}

void property_failed(const char* entry, const char* what) {
  std::fprintf(stderr, "fuzz entry %s: property failed: %s\n", entry, what);
  std::abort();
}

}  // namespace wendrel::fuzz
