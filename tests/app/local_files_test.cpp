/*
 * Runs the local file commands on real temporary folders, and the commands that start other
 * programs against small shell scripts. A command answers with a value, which is JSON null where
 * there is nothing to tell, or with an error text. The scripts are found because their folder is
 * put first in PATH, and they leave files behind that show how they were called. HOME and PATH
 * belong to the whole process, so the tests that depend on them set them first, and the fixtures
 * put PATH back afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "local/key_file.h"
#include "local/local_files.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using test::read_file;
using test::TempDir;
using test::TempHome;
using test::write_file;

TEST(LocalPaths, ParentAndHomeExpansion) {
  struct Case {
    const char* in;
    const char* parent;
  } parents[] = {
      {"/", "/"}, {"/home/me", "/home"}, {"/home/me/", "/home"}, {"/home", "/"}, {"docs", "docs"},
      {"", ""},   {"a/b", "a"},          {"//x", "/"},
  };
  // A slash at the end does not count as a level: "/home/me/" gives "/home", just as "/home/me"
  // does. The root is its own parent, and a name without a slash comes back unchanged.
  for (const auto& c : parents) EXPECT_EQ(parent_local(c.in), c.parent) << c.in;

  TempHome home;
  ::setenv("HOME", "/home/me", 1);
  // A "~" is replaced only at the very start and with a slash right behind it, so "~" alone,
  // "~user/x" and "a~/b" stay as they are.
  struct {
    const char* in;
    const char* out;
  } expands[] = {
      {"~", "~"},       {"~/", "/home/me/"}, {"~/.ssh/id_ed25519", "/home/me/.ssh/id_ed25519"}, {"~user/x", "~user/x"},
      {"/abs", "/abs"}, {"a~/b", "a~/b"},
  };
  for (const auto& c : expands) EXPECT_EQ(expand_home(c.in), c.out) << c.in;
  ::setenv("HOME", "/home/me/", 1);
  // A HOME that ends in a slash must not lead to a double slash in the result.
  EXPECT_EQ(expand_home("~/k"), "/home/me/k");
  ::unsetenv("HOME");
  EXPECT_EQ(home_dir(), "/");
}

TEST(LocalReadText, SizeLimitEncodingAndOnlyRegularFiles) {
  TempDir dir;
  // The limit is 1024 * 1024 = 1048576 bytes and is itself allowed; the next file is one byte over
  // it.
  write_file(dir / "exact", std::string(1048576, 'a'));
  write_file(dir / "over", std::string(1048577, 'a'));
  // The byte 0xFF cannot occur in UTF-8, so the file is refused as a whole, although it starts
  // with readable text.
  write_file(dir / "bad", "ok\xFF");
  write_file(dir / "empty", "");
  write_file(dir / "crlf", "\xEF\xBB\xBFline\r\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

  EXPECT_EQ(local_read_text((dir / "exact").string()).value->get_ref<const std::string&>().size(), 1048576u);
  EXPECT_EQ(local_read_text((dir / "over").string()).error, "file too large to view (>1 MiB)");
  EXPECT_EQ(local_read_text((dir / "bad").string()).error, "stream did not contain valid UTF-8");
  EXPECT_EQ(local_read_text((dir / "empty").string()).value->dump(), "\"\"");
  // The byte order mark and the CRLF come through unchanged; dump merely writes the line end as
  // escapes.
  EXPECT_EQ(local_read_text((dir / "crlf").string()).value->dump(), "\"\xEF\xBB\xBFline\\r\\n\"");
  // A FIFO with no writer must not block the caller.
  EXPECT_FALSE(local_read_text((dir / "fifo").string()).value.has_value());
  EXPECT_EQ(local_read_text((dir / "missing").string()).error, "No such file or directory (os error 2)");
}

TEST(LocalDelete, TreeWithReadOnlyFilesAndAnOutsideLinkLeavesTheOutsideIntact) {
  TempDir dir;
  write_file(dir / "outside/keep.txt", "keep");
  write_file(dir / "tree/sub/ro.txt", "ro");
  ::chmod((dir / "tree/sub/ro.txt").c_str(), 0444);
  ::chmod((dir / "tree/sub").c_str(), 0555);
  // A delete that followed this link would empty the outside folder, so the link itself has to be
  // removed as an entry of the tree.
  fs::create_directory_symlink(dir / "outside", dir / "tree/link");
  // Removing an entry needs write permission on its folder, not on the file. For an ordinary user,
  // ro.txt can go only after the folder "sub", at mode 0555, is made writable again.
  EXPECT_EQ(local_delete((dir / "tree").string(), true).value, nlohmann::json(nullptr));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside/keep.txt"), "keep");

  // A file delete of a link removes the link only; a folder is refused.
  write_file(dir / "f", "x");
  fs::create_symlink(dir / "f", dir / "flink");
  EXPECT_EQ(local_delete((dir / "flink").string(), false).value, nlohmann::json(nullptr));
  EXPECT_TRUE(fs::exists(dir / "f"));
  EXPECT_FALSE(local_delete((dir / "outside").string(), false).value.has_value());
  EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));
}

TEST(LocalFileCommands, MkdirRenameAndIsDir) {
  TempDir dir;
  EXPECT_EQ(local_mkdir((dir / "a/b/c").string()).value, nlohmann::json(nullptr));
  // Making a folder that is already there succeeds as well. A plain file in its place is an error,
  // as checked below.
  EXPECT_EQ(local_mkdir((dir / "a/b/c").string()).value, nlohmann::json(nullptr));
  EXPECT_TRUE(local_is_dir((dir / "a/b/c").string()));
  EXPECT_FALSE(local_is_dir((dir / "nope").string()));
  write_file(dir / "file", "x");
  EXPECT_FALSE(local_mkdir((dir / "file").string()).value.has_value());
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  // The target exists, and the rename replaces it without asking, so a caller that wants to keep
  // the old file has to check first.
  EXPECT_EQ(local_rename((dir / "from").string(), (dir / "to").string()).value, nlohmann::json(nullptr));
  EXPECT_EQ(read_file(dir / "to"), "new");
  EXPECT_EQ(local_rename((dir / "gone").string(), (dir / "x").string()).error,
            "No such file or directory (os error 2)");
}

TEST(ListLocal, EntriesLinksBadNamesAndMissingFolders) {
  TempDir dir;
  write_file(dir / ".hidden", "12345");
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink(dir / "sub", dir / "link");
  fs::create_symlink(dir / ".hidden", dir / "filelink");
  fs::create_symlink(dir / "nowhere", dir / "broken");
  write_file(dir / "bad\xFFname", "");
  const auto reply = list_local(dir.str());
  ASSERT_TRUE(reply.value.has_value()) << reply.error;
  std::map<std::string, nlohmann::json> by_name;
  // The entries are keyed by name, so the checks do not depend on the order in which the folder is
  // read.
  for (const auto& e : *reply.value) by_name[e.at("name").get<std::string>()] = e;
  // The six are the hidden file, the folder, three links and the file with the bad name. The
  // message dumps with the replace handler because the default one throws on bytes that are not
  // UTF-8.
  ASSERT_EQ(by_name.size(), 6u) << reply.value->dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  const nlohmann::json& hidden = by_name[".hidden"];
  // The exact count also shows that a plain file carries no target_is_dir field.
  EXPECT_EQ(hidden.size(), 5u) << hidden.dump();  // name, is_dir, is_symlink, size, mtime
  EXPECT_EQ(hidden["is_dir"], false);
  EXPECT_EQ(hidden["is_symlink"], false);
  EXPECT_EQ(hidden["size"], 5);
  EXPECT_TRUE(hidden["mtime"].is_number_integer());
  EXPECT_EQ(by_name["sub"]["is_dir"], true);
  EXPECT_EQ(by_name["sub"]["is_symlink"], false);
  // is_dir describes the entry itself, not what it points to, so a link to a folder answers false
  // here and tells of its target in a separate field.
  EXPECT_EQ(by_name["link"]["is_dir"], false);
  EXPECT_EQ(by_name["link"]["is_symlink"], true);
  // Only a link whose target is a folder says so; files and broken links don't.
  EXPECT_EQ(by_name["link"].value("target_is_dir", false), true);
  EXPECT_FALSE(by_name["filelink"].contains("target_is_dir"));
  EXPECT_FALSE(by_name["broken"].contains("target_is_dir"));
  EXPECT_FALSE(by_name["sub"].contains("target_is_dir"));
  // The name's own bytes: the page form is made where the answer leaves.
  EXPECT_TRUE(by_name.count("bad\xFFname"))
      << reply.value->dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  EXPECT_EQ(list_local((dir / "missing").string()).error, "No such file or directory (os error 2)");
  // An empty path gets the same error as a missing folder and is not taken to mean the current
  // one.
  EXPECT_EQ(list_local("").error, "No such file or directory (os error 2)");
  EXPECT_EQ(list_local((dir / "sub").string()).value->dump(), "[]");
}

// A stand-in terminal early in PATH records the arguments it was started with.
class FakeTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string, because the pointer from getenv may no longer hold it
    // once setenv has changed PATH.
    old_path_ = std::getenv("PATH");
    // The script writes one argument per line, so a test can see where one argument ends and the
    // next begins.
    const std::string script =
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (dir_ / "argv").string() + "\n";
    write_file(dir_ / "bin/x-terminal-emulator", script);
    ::chmod((dir_ / "bin/x-terminal-emulator").c_str(), 0755);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  std::string recorded() {
    // Waits up to 200 * 10 ms = 2 seconds for the file. The shell creates it before the loop has
    // written anything, so the short sleep afterwards gives the script time to finish.
    for (int i = 0; i < 200 && !fs::exists(dir_ / "argv"); ++i) ::usleep(10000);
    ::usleep(20000);
    return read_file(dir_ / "argv");
  }
  TempDir dir_;
  std::string old_path_;
};

TEST_F(FakeTerminal, SshTerminalGetsAnArgumentListWithTheTargetAfterDoubleDash) {
  ASSERT_EQ(open_ssh_terminal("fileserver", 22, "").value, nlohmann::json(nullptr));
  const std::string argv = recorded();
  EXPECT_NE(argv.find("-e\n/bin/sh\n-c\n"), std::string::npos) << argv;
  // The command text holds just "$1" and "$2"; port and target follow as arguments of their own,
  // so the shell does not parse them as code. The double dash keeps ssh from reading the target as
  // an option.
  EXPECT_NE(argv.find("ssh -p \"$1\" -- \"$2\""), std::string::npos) << argv;
  // With an empty user, the target is the bare host, without an "@".
  EXPECT_NE(argv.find("\n22\nfileserver\n"), std::string::npos) << argv;
}

TEST_F(FakeTerminal, SshTerminalRefusesOptionLikeOrSpacedHostsAndUsers) {
  // A dash at the start is refused in the host as well as in the user, and so are a blank, a tab
  // and a newline inside them.
  struct Case {
    const char* host;
    const char* user;
  } cases[] = {{"-oProxyCommand=x", ""}, {"host", "-lroot"}, {"a b", ""}, {"h", "u\nx"}, {"h\t", ""}};
  for (const auto& c : cases) EXPECT_FALSE(open_ssh_terminal(c.host, 22, c.user).value.has_value()) << c.host << c.user;
  ::usleep(100000);
  // The pause before this check gives a terminal started by mistake the time to leave its file;
  // without it the check could pass too early.
  EXPECT_FALSE(fs::exists(dir_ / "argv"));
  // An IPv6 address has colons but no blank or leading dash, so it is accepted, and it is passed
  // on without brackets.
  ASSERT_EQ(open_ssh_terminal("::1", 2222, "me").value, nlohmann::json(nullptr));
  EXPECT_NE(recorded().find("\n2222\nme@::1\n"), std::string::npos);
}

TEST_F(FakeTerminal, WithoutATerminalTheErrorNamesEveryProgramTried) {
  // Only a folder with a stand-in konsole: the terminals before it are missing.
  fs::create_directories(dir_ / "only");
  // The same script now answers to another name. It still runs with this short PATH, because its
  // first line names /bin/sh in full and its commands are normally built into the shell.
  fs::rename(dir_ / "bin/x-terminal-emulator", dir_ / "only/konsole");
  ::setenv("PATH", (dir_ / "only").c_str(), 1);
  ASSERT_EQ(open_ssh_terminal("fileserver", 22, "me").value, nlohmann::json(nullptr));
  const std::string argv = recorded();
  // The search is tied to position 0, so "-e" must be the first argument konsole gets.
  EXPECT_EQ(argv.rfind("-e\n/bin/sh\n-c\n", 0), 0u) << argv;
  EXPECT_NE(argv.find("\n22\nme@fileserver\n"), std::string::npos) << argv;

  ::setenv("PATH", (dir_ / "none").c_str(), 1);
  // PATH now names a folder that does not exist, so all eight programs are missing and the error
  // lists them in full.
  EXPECT_EQ(open_ssh_terminal("fileserver", 22, "me").error,
            "No terminal program found (tried x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal, "
            "mate-terminal, alacritty, kitty, xterm)");
}

// A stand-in file manager call and xdg-open early in PATH. The gdbus stand-in
// records its arguments, then waits (at most 10 s) until the test lets it
// end: failing when let go, succeeding when the wait runs out or when told to
// succeed at once.
class FakeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH");
    const std::string d = dir_.str();
    // The arguments go into a .part file that is then renamed, so a test that sees "called" finds
    // it complete. The script looks for "succeed" once, right after that, and then checks for "go"
    // every 0.05 s, up to 200 times.
    write_file(dir_ / "bin/gdbus", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + d +
                                       "/called.part && mv " + d + "/called.part " + d + "/called\n" + "[ -e " + d +
                                       "/succeed ] && exit 0\n" + "i=0; while [ $i -lt 200 ]; do [ -e " + d +
                                       "/go ] && exit 1; sleep 0.05; i=$((i+1)); done; exit 0\n");
    // The same rename is used here, so "opened" is not seen half written.
    write_file(dir_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + d + "/opened.part && mv " + d +
                                          "/opened.part " + d + "/opened\n");
    ::chmod((dir_ / "bin/gdbus").c_str(), 0755);
    ::chmod((dir_ / "bin/xdg-open").c_str(), 0755);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  // Waits (at most 5 s) for the file; whether it came.
  bool appears(const char* name) {
    for (int i = 0; i < 500 && !fs::exists(dir_ / name); ++i) ::usleep(10000);
    return fs::exists(dir_ / name);
  }
  TempDir dir_;
  std::string old_path_;
};

TEST_F(FakeDesktop, RevealAnswersWhileTheFileManagerCallRunsAndOpensTheFolderWhenTheCallFails) {
  write_file(dir_ / "docs/report.txt", "x");
  ASSERT_EQ(reveal_path((dir_ / "docs/report.txt").string()).value, nlohmann::json(nullptr));
  // The call is still waiting for the test: the answer did not wait for it.
  ASSERT_TRUE(appears("called"));
  // The method name is followed by a list in square brackets, whose first item is a file URL and
  // not a bare path.
  EXPECT_NE(read_file(dir_ / "called").find("org.freedesktop.FileManager1.ShowItems\n['file://"), std::string::npos)
      << read_file(dir_ / "called");
  // This has to be checked before "go" is written: while the call is undecided, the folder must
  // not be opened.
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
  // This file makes the waiting script end with status 1, and that failure is what leads to
  // xdg-open.
  write_file(dir_ / "go", "");
  ASSERT_TRUE(appears("opened"));
  const std::string opened = read_file(dir_ / "opened");
  EXPECT_EQ(opened.rfind("file://", 0), 0u) << opened;
  // The fallback opens the folder that holds the file, so the URL ends in "/docs" and not in the
  // name of the report.
  EXPECT_TRUE(opened.ends_with("/docs\n")) << opened;
}

TEST_F(FakeDesktop, RevealOpensNothingElseWhenTheFileManagerShowsTheItem) {
  // The file must exist before the call, since the script looks for it just once; otherwise it
  // would go on to wait for "go".
  write_file(dir_ / "succeed", "");
  write_file(dir_ / "docs/report.txt", "x");
  ASSERT_EQ(reveal_path((dir_ / "docs/report.txt").string()).value, nlohmann::json(nullptr));
  ASSERT_TRUE(appears("called"));
  ::usleep(300000);
  // The sleep leaves time for a wrong fallback to show itself, since a missing file proves little
  // right after the call.
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
}

}  // namespace
}  // namespace wendrel::app

namespace wendrel::app {
namespace {

TEST(KeyFilePicker, StartsInTheKeysFolderTheSshFolderOrHome) {
  test::TempHome home;
  const std::string h = home.path().string();
  // The temporary home has no .ssh folder yet, so the answer is the home folder itself; once the
  // folder is made, the same empty input gives .ssh.
  EXPECT_EQ(key_file_start_folder(""), h);
  fs::create_directory(home.path() / ".ssh");
  // What counts is whether the folder exists, not the key. "/tmp/deleted-key" gives "/tmp"
  // although the file is gone, while "keys/gone" falls back to .ssh because its folder is missing.
  // A bare file name has no folder of its own and gives .ssh too.
  struct Case {
    std::string current, folder;
  } cases[] = {
      {"", h + "/.ssh"},
      {"id_ed25519", h + "/.ssh"},
      {"~/.ssh/id_ed25519", h + "/.ssh"},
      {h + "/keys/gone", h + "/.ssh"},
      {"/tmp/deleted-key", "/tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_file_start_folder(c.current), c.folder) << c.current;
  ::unsetenv("HOME");
  // Without HOME the home folder is "/", so the expected answer depends on whether this machine
  // has a "/.ssh".
  EXPECT_EQ(key_file_start_folder("nokey"), fs::exists("/.ssh") ? "/.ssh" : "/");
}

}  // namespace
}  // namespace wendrel::app
