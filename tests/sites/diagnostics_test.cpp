// The diagnostics report through the dispatcher, byte for byte, with the real
// keyring on the test's own session bus.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/dispatch_harness.h"
#include "log/app_log.h"
#include "sites/diagnostics.h"
#include "sites/sites_file.h"
#include "support/keyring.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

// The fixture cases send the diagnostics command through a dispatch harness and compare the whole
// returned string, so even one changed newline fails. SetUp empties the saved sites, while each
// fixture case resets the log path itself before its first report, since that setting belongs to
// the process and not to the harness. The last case needs neither: it calls the line splitter
// directly.
const std::string kHead = "Wendrel 0.5.1\nSystem: linux (x86_64)\nKeyring: OK\n";

struct Diagnostics : ::testing::Test {
  // The rig's HOME is the program's: each case starts with no saved sites,
  // whatever ran before it.
  void SetUp() override {
    ASSERT_NE(test::KeyringRig::shared(), nullptr);
    const auto sites = sites_file_path();
    ASSERT_TRUE(sites.has_value());
    std::filesystem::remove(*sites);
  }
  test_harness::DispatchHarness h;
  std::string report() {
    auto a = h.call("diagnostics");
    EXPECT_TRUE(a.ok);
    return a.value.get<std::string>();
  }
};

TEST_F(Diagnostics, ReportsKeyringSitesAndLogTail) {
  reset_log_path_for_tests();
  EXPECT_EQ(report(), kHead + "Saved sites: 0\nLog: unavailable\n");

  Site s;
  s.name = "one";
  s.protocol = "sftp";
  // An empty result means the save succeeded. The same site goes in twice and must count as 2, so
  // the report counts entries, not distinct names.
  ASSERT_FALSE(save_sites({s, s}));
  test::TempDir logs{"wendrel-log"};
  const auto log = logs / "wendrel.log";
  test::write_file(log, "");
  set_log_path(log);
  EXPECT_EQ(report(), kHead + "Saved sites: 2\nLog: " + log.string() + "\n\n");

  std::string text;
  // Odd lines end in CRLF and even ones in LF. Of 250 lines the last 200 are 51 to 250, expected
  // back with plain LF and no newline after the last.
  for (int i = 1; i <= 250; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  test::write_file(log, text);
  std::string tail;
  for (int i = 51; i <= 250; ++i) tail += "line " + std::to_string(i) + (i < 250 ? "\n" : "");
  EXPECT_EQ(report(), kHead + "Saved sites: 2\nLog: " + log.string() + "\n\n" + tail);

  test::write_file(log, "a\nb\nc");
  EXPECT_EQ(report(), kHead + "Saved sites: 2\nLog: " + log.string() + "\n\na\nb\nc");
}

TEST_F(Diagnostics, HealthCheckEntryPresentStillOk) {
  reset_log_path_for_tests();
  ASSERT_TRUE(h.call("secret_set", {{"account", "wendrel-health-check"}, {"password", "x"}}).ok);
  EXPECT_EQ(report(), kHead + "Saved sites: 0\nLog: unavailable\n");
}

TEST(LogTail, SplitsLikeTextLines) {
  EXPECT_EQ(last_log_lines("", 200), "");
  EXPECT_EQ(last_log_lines("a\n", 200), "a");
  EXPECT_EQ(last_log_lines("a\r\n\nb\n", 200), "a\n\nb");
  EXPECT_EQ(last_log_lines("a\nb\nc\n", 2), "b\nc");
}

}  // namespace
}  // namespace wendrel::app
