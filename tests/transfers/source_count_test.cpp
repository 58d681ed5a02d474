// The count of a folder's source files that tells a skip-existing or
// only-newer transfer whether it left any out, against the real sshd: it
// walks no deeper than the folder walks do, so a server whose folders go on
// inside each other without end gives no count instead of exhausting the
// stack.

#include <gtest/gtest.h>

#include <string>

#include "ops/tree_copy.h"
#include "support/sftp_fixture.h"
#include "transfers/source_count.h"

namespace wendrel::app {
namespace {

TEST(RemoteSourceCount, CountsToTheDeepestLevelAndNoFurther) {
  test::SftpFixture fx;
  auto t = fx.connect();
  for (const std::size_t levels : {kMaxWalkDepth, kMaxWalkDepth + 1}) {
    SCOPED_TRACE(levels);
    const std::string top = "t" + std::to_string(levels);
    std::string rel = top;
    for (std::size_t i = 0; i < levels; ++i) rel += "/d";
    fx.put(top + "/first", "1");
    fx.put(rel + "/bottom", "x");
    const auto counted = count_remote_files(*t, fx.path(top), {});
    if (levels == kMaxWalkDepth) {
      ASSERT_TRUE(counted.has_value());
      EXPECT_EQ(*counted, 2u);
    } else {
      EXPECT_FALSE(counted.has_value());
    }
  }
}

}  // namespace
}  // namespace wendrel::app
