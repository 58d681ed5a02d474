#pragma once
// Argument structs that several commands share.

#include <cstdint>
#include <string>
#include <tuple>

#include "dispatch/command.h"

namespace wendrel::app {

// How a registration runs, short for the tables of registrations: on the UI
// thread (quick local work) or on the task pool.
inline constexpr RunKind I = RunKind::Inline;
inline constexpr RunKind T = RunKind::Task;

struct CountArg {
  std::uint32_t n = 0;
  static auto fields() { return std::tuple{arg("n", &CountArg::n)}; }
};

struct PathArg {
  std::string path;
  static auto fields() { return std::tuple{path_arg("path", &PathArg::path)}; }
};

struct SessionArg {
  std::uint32_t session_id = 0;
  static auto fields() { return std::tuple{arg("sessionId", &SessionArg::session_id)}; }
};

struct SessionPath {
  std::uint32_t session_id = 0;
  std::string path;
  static auto fields() {
    return std::tuple{arg("sessionId", &SessionPath::session_id), path_arg("path", &SessionPath::path)};
  }
};

struct FromTo {
  std::string from;
  std::string to;
  static auto fields() { return std::tuple{path_arg("from", &FromTo::from), path_arg("to", &FromTo::to)}; }
};

}  // namespace wendrel::app
