// With no Secret Service reachable: the password commands answer the
// "unavailable" texts, reads give null, and diagnostics shows the failure.

#include <gtest/gtest.h>

#include "app/dispatch_harness.h"
#include "log/app_log.h"
#include "sites/renames_arg.h"
#include "support/keyring.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

// These cases run the commands with a session bus that can't be reached and a temporary directory
// as HOME, both put in place by SetUp before the first command. Storing and deleting a password
// fail with a text that starts with this prefix, while reading one still succeeds with null.
// Commands that mainly work on the sites file go through without the keyring.
const std::string kUnavailable = "The system keychain is unavailable (Couldn't access platform secure storage: ";

struct NoKeyring : ::testing::Test {
  test::TempDir scratch{"wendrel-nokeyring"};
  void SetUp() override {
    test::use_unreachable_session_bus(scratch.path());
    ::setenv("HOME", scratch.str().c_str(), 1);
    reset_log_path_for_tests();
  }
  test_harness::DispatchHarness h;
};

TEST_F(NoKeyring, CommandsAnswerTheUnavailableText) {
  for (const char* cmd : {"secret_set", "secret_delete"}) {
    nlohmann::json args = {{"account", "a"}};
    if (std::string(cmd) == "secret_set") args["password"] = "pw-not-in-texts";
    auto r = h.call(cmd, args);
    ASSERT_FALSE(r.ok) << cmd;
    const auto text = r.value.get<std::string>();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The reason after the prefix is left open, except that it must end with the closing bracket.
    EXPECT_EQ(text.rfind(kUnavailable, 0), 0u) << text;
    EXPECT_EQ(text.back(), ')');
    EXPECT_EQ(text.find("pw-not-in-texts"), std::string::npos);
  }
  auto g = h.call("secret_get", {{"account", "a"}});
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(g.value, nullptr);
}

TEST_F(NoKeyring, DiagnosticsShowsTheFailure) {
  const auto report = h.call("diagnostics").value.get<std::string>();
  const std::string head = "Wendrel 0.5.1\nSystem: linux (x86_64)\nKeyring: " + kUnavailable;
  EXPECT_EQ(report.rfind(head, 0), 0u) << report;
  // The search starts after the known prefix, so it finds the end of the Keyring line whatever
  // reason stands there. The text from that newline on is then compared exactly.
  const auto line_end = report.find('\n', head.size());
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_EQ(report[line_end - 1], ')');
  EXPECT_EQ(report.substr(line_end), "\nSaved sites: 0\nLog: unavailable\n");
}

TEST_F(NoKeyring, RenameWithoutStoreClearsSavePassword) {
  ASSERT_TRUE(h.call("save_site", {{"site",
                                    {{"name", "a"},
                                     {"protocol", "sftp"},
                                     {"host", "h"},
                                     {"port", 22},
                                     {"username", "u"},
                                     {"save_password", true}}}})
                  .ok);
  // With no keyring the password can't be carried to the new name. The rename still succeeds, but
  // the flag must become false, or the site would claim a password that isn't stored.
  ASSERT_TRUE(h.call("rename_sites", {{"renames", renames({{"a", "b"}})}}).ok);
  auto list = h.call("list_sites").value;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "b");
  EXPECT_EQ(list[0]["save_password"], false);
}

}  // namespace
}  // namespace wendrel::app
