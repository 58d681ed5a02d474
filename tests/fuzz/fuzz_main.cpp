// libFuzzer's entry point for a program built from exactly one fuzz entry.

#include <cstdio>
#include <cstdlib>

#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wendrel::fuzz::EntryFn fn = [] {
    auto& all = wendrel::fuzz::entries();
    if (all.size() != 1) {
      std::fprintf(stderr, "a fuzz program must hold exactly one entry (it holds %zu)\n", all.size());
      std::abort();
    }
    return all.front().fn;
  }();
  fn(data, size);
  return 0;
}
