// Logging in to a real OpenSSH sshd with every kind of credential.
#include <gtest/gtest.h>

#include <filesystem>

#include "ssh/ssh_fixture.h"
#include "support/temp_dir.h"

namespace wendrel::test {
namespace {

TEST(SshLogin, PasswordLogsInAndSessionIsReady) {
  TempHome home;
  Sshd sshd;
  auto r = open_to(sshd, credential::Password{test_user().password});
  ASSERT_TRUE(r.ok()) << outcome(r) << "\n" << sshd.log();
  EXPECT_TRUE(ssh_authenticated(**r));
}

}  // namespace
}  // namespace wendrel::test
