#pragma once
// One fuzz entry per folder tests/fuzz/<name>/: a function that feeds one
// input to a parser of outside data. The same function runs under libFuzzer
// (fuzz_main.cpp) and, over every saved input, in the regression suite.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendrel::fuzz {

using EntryFn = void (*)(const std::uint8_t* data, std::size_t size);

struct Entry {
  const char* name;  // the folder under tests/fuzz/
  EntryFn fn;
};

// Every entry linked into this program, in registration order.
std::vector<Entry>& entries();

struct Register {
  Register(const char* name, EntryFn fn) { entries().push_back({name, fn}); }
};

// The input as text, and split at its first NUL into two texts (the rest is
// empty when there is no NUL).
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
inline std::pair<std::string_view, std::string_view> split_at_nul(std::string_view text) {
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return {text, {}};
  return {text.substr(0, nul), text.substr(nul + 1)};
}

// A failed property of the parser under test: reported and aborted, so the
// fuzzer keeps the input as a crash.
[[noreturn]] void property_failed(const char* entry, const char* what);

}  // namespace wendrel::fuzz

// Defines and registers the entry `name`: its body sees `data` and `size`.
#define WENDREL_FUZZ_ENTRY(name)                                                                    \
  static void wendrel_fuzz_##name(const std::uint8_t* data, std::size_t size);                      \
  static const ::wendrel::fuzz::Register wendrel_fuzz_register_##name(#name, &wendrel_fuzz_##name); \
  static void wendrel_fuzz_##name(const std::uint8_t* data, std::size_t size)

#define WENDREL_FUZZ_CHECK(name, cond)                           \
  do {                                                           \
    if (!(cond)) ::wendrel::fuzz::property_failed(#name, #cond); \
  } while (0)
