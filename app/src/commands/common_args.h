#pragma once
// Argument structs that several commands share.

#include <cstdint>
#include <string>
#include <tuple>

#include "dispatch/command.h"

namespace wendrel::app {

struct PathArg {
  std::string path;
  static auto fields() { return std::tuple{arg("path", &PathArg::path)}; }
};

struct SessionArg {
  std::uint32_t session_id = 0;
  static auto fields() { return std::tuple{arg("sessionId", &SessionArg::session_id)}; }
};

struct SessionPath {
  std::uint32_t session_id = 0;
  std::string path;
  static auto fields() {
    return std::tuple{arg("sessionId", &SessionPath::session_id), arg("path", &SessionPath::path)};
  }
};

struct FromTo {
  std::string from;
  std::string to;
  static auto fields() { return std::tuple{arg("from", &FromTo::from), arg("to", &FromTo::to)}; }
};

}  // namespace wendrel::app
