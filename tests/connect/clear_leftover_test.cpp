// Clearing up what an atomic upload left on the server when its connection
// died, whatever moment the link broke at.
#include <gtest/gtest.h>

#include <optional>

#include "support/fake_transport.h"
#include "transport/transport.h"

namespace wendrel::test {
namespace {

// Lays out on a fake server the files that a broken swap leaves behind, runs clear_leftover and
// checks the target's content and that both side files are gone. The swap moves the old file to
// backup first and then temp to target, and the cases follow that order.
TEST(ClearLeftover, EachMomentOfACutSwapEndsWithOneWholeFileAtTheTarget) {
  const std::string target = "/srv/t/f", temp = "/srv/t/.f.wen-part.1.1", backup = "/srv/t/.f.wen-part.1.2";
  const struct Case {
    const char* moment;
    std::optional<std::string> at_target, at_temp, at_backup;
    std::string want;
  } cases[] = {
      {"before the old file was moved aside", "old", "new", std::nullopt, "old"},
      {"between the two renames", std::nullopt, "new", "old", "new"},
      {"after the new file was moved in", "new", std::nullopt, "old", "new"},
      {"with the new file lost", std::nullopt, std::nullopt, "old", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    FakeTransport server;
    server.add_dir("/srv/t");
    if (c.at_target) server.add_file(target, *c.at_target);
    if (c.at_temp) server.add_file(temp, *c.at_temp);
    if (c.at_backup) server.add_file(backup, *c.at_backup);
    ASSERT_TRUE(clear_leftover(server, {temp, target, backup}).ok());
    // With old at the target, new at temp is dropped; with the target empty, new moves in and the
    // backup goes.
    EXPECT_EQ(server.content(target), c.want);
    EXPECT_FALSE(server.exists(temp));
    EXPECT_FALSE(server.exists(backup));
  }
  // A temporary alone is removed.
  FakeTransport server;
  server.add_dir("/srv/t");
  server.add_file(temp, "partial");
  // Without a backup nothing shows that a swap had begun, so temp is deleted, not moved to the
  // empty target.
  ASSERT_TRUE(clear_leftover(server, {temp, target, {}}).ok());
  EXPECT_FALSE(server.exists(temp));
}

}  // namespace
}  // namespace wendrel::test
