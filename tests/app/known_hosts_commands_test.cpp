/*
 * Checks listing and removing host lines in the known_hosts file of a temporary home. The tests
 * write the file directly, call a command, then compare the JSON it answers and the bytes left on
 * disk. The last test runs stores and removes from several threads against one file, to show that
 * their rewrites do not overwrite each other.
 */
#include <gtest/gtest.h>
#include <libssh2.h>

#include <thread>
#include <vector>

#include "hostkeys/known_hosts_commands.h"
#include "ssh/host_keys.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

using test::read_file;
using test::TempHome;
using test::write_file;

std::filesystem::path kh(const TempHome& home) { return home.path() / ".config/wendrel/known_hosts"; }

TEST(KnownHostsCommands, ListSkipsCommentsBlanksAndOneFieldLines) {
  TempHome home;
  // The comment, the blank line and the line with one field drop out. Leading blanks and carriage
  // returns do not reach the answer, and the last line needs no key comment to count.
  write_file(kh(home),
             "  # comment\r\n\r\nlonely\r\n  fileserver ssh-ed25519 AAAA c\r\n[fileserver]:2222 ssh-rsa AAAA\n");
  EXPECT_EQ(known_hosts_list().value->dump(),
            R"([{"host":"fileserver","key_type":"ssh-ed25519"},{"host":"[fileserver]:2222","key_type":"ssh-rsa"}])");
  // This line has two fields but also a byte that is not UTF-8, and the answer is an empty list,
  // not an error.
  write_file(kh(home), "bad\xFF utf8\n");
  EXPECT_EQ(known_hosts_list().value->dump(), "[]");
  ::unsetenv("HOME");
  EXPECT_EQ(known_hosts_list().value->dump(), "[]");
  EXPECT_EQ(known_hosts_remove("fileserver").value->dump(), "0");
}

TEST(KnownHostsCommands, RemoveDropsExactHostFieldsAndKeepsUntouchedFilesByteForByte) {
  TempHome home;
  const std::string original =
      "fileserver ssh-ed25519 A\r\nfileserver ssh-rsa B\r\n[fileserver]:2222 ssh-ed25519 C\r\n";
  write_file(kh(home), original);
  EXPECT_EQ(known_hosts_remove("other").value->dump(), "0");
  // With no match the file keeps its CRLF endings. A remove that does match writes the remaining
  // lines with plain LF, as the check after it shows.
  EXPECT_EQ(read_file(kh(home)), original);
  EXPECT_EQ(known_hosts_remove("fileserver").value->dump(), "2");
  EXPECT_EQ(read_file(kh(home)), "[fileserver]:2222 ssh-ed25519 C\n");
  // The host field is compared whole, so an entry with a port must be named with its brackets;
  // plain "fileserver" left it in place above.
  EXPECT_EQ(known_hosts_remove("[fileserver]:2222").value->dump(), "1");
  EXPECT_TRUE(std::filesystem::exists(kh(home)));
  EXPECT_EQ(read_file(kh(home)), "");
}

TEST(KnownHostsCommands, ConcurrentStoresAndRemovesLoseNoLine) {
  TempHome home;
  write_file(kh(home), "");
  // The length is given because zero bytes would otherwise end the literal early: 4 + 11 + 4 = 19,
  // followed by 32 key bytes.
  const std::string key = std::string("\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x20", 19) + std::string(32, 'k');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Four threads with 25 rounds make 100 different names. If one thread rewrote the file
        // from an old copy, at least one of them could go missing.
        const std::string keep = "keep" + std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(add_host_key(keep, 22, key, LIBSSH2_HOSTKEY_TYPE_ED25519).ok());
        ASSERT_TRUE(add_host_key("gone", 22, key, LIBSSH2_HOSTKEY_TYPE_ED25519).ok());
        // Each thread removes "gone" after its own add. Whatever the interleaving, the last add is
        // followed by a remove, so none may be left after the joins.
        ASSERT_TRUE(known_hosts_remove("gone").ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = read_file(kh(home));
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_NE(text.find("keep" + std::to_string(t) + "-" + std::to_string(i) + " ssh-ed25519 "), std::string::npos);
  EXPECT_EQ(text.find("gone "), std::string::npos);
}

}  // namespace
}  // namespace wendrel::app
