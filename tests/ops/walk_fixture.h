#pragma once
// The fixture of the walk suites run once per remote side (the in-memory
// server and the real sshd): the side, a local folder and an event log.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "ops/remote_side.h"
#include "ops/tree_test_util.h"
#include "support/temp_dir.h"

namespace wendrel::test {

template <class Side>
class WalkFixture : public ::testing::Test {
 protected:
  explicit WalkFixture(const char* local_prefix) : local_root{local_prefix} {}

  static constexpr bool kFake = std::is_same_v<Side, FakeSide>;
  Side side;
  TempDir local_root;
  EventLog log;
  std::string local(const std::string& rel = "") const {
    return rel.empty() ? local_root.str() : (local_root / rel).string();
  }
};

}  // namespace wendrel::test
