// The private temporary folder: where it is made, that it is ours alone,
// that files in it are always new, and that it is gone when the program ends.
// "The program" is this test program started again as a child with a filter
// that runs only the child case below.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "tempdir/local_name.h"
#include "tempdir/private_temp_dir.h"

// The process's environment, a null-terminated array of "NAME=value" strings. run_child copies it
// and changes the copy, so the variables of this process stay as they are.
extern char** environ;

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Polls every 20 ms and answers whether the condition came true within the limit.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The child: makes the folder and a file in it, reports the folder's path,
// waits to be released, then ends the way WENDREL_TEMPDIR_CHILD says.
TEST(PrivateTempDirChild, MakesTheFolderThenEnds) {
  // An ordinary run of the test program has no mode set and skips this case; only run_child sets
  // it.
  const char* mode = std::getenv("WENDREL_TEMPDIR_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as the child of the cases below";
  const std::string report = std::getenv("WENDREL_TEMPDIR_REPORT");
  std::string error;
  auto dir = private_temp_dir(&error);
  ASSERT_TRUE(dir) << error;
  // A file at the top and another two folders down mean that the removal at the end has to work
  // through a tree, not just an empty folder.
  ASSERT_TRUE(create_private_file("wenview-1-0.tmp", &error)) << error;
  ASSERT_TRUE(make_private_subdir("wenedit-1-00/inner", &error)) << error;
  ASSERT_TRUE(create_private_file("wenedit-1-00/inner/notes.txt", &error)) << error;
  // The path is written under another name and then renamed. The parent waits for the report to
  // exist, and a rename within one folder is atomic, so it can't read a half-written path.
  write_file(report + ".tmp", *dir);
  fs::rename(report + ".tmp", report);
  // Keeps the folder in place until the parent has looked at its mode and owner.
  ASSERT_TRUE(wait_for([&] { return fs::exists(report + ".go"); }, std::chrono::seconds(20)));
  // std::exit ends the program from inside the test, without going back to main, but still runs
  // exit handlers and static destructors. SIGKILL runs none of them. With "return" neither line
  // applies and the test program ends through main.
  if (std::string(mode) == "exit") std::exit(0);
  if (std::string(mode) == "kill") ::raise(SIGKILL);
}

// The defaults stand for a child that never started: status -1 reads as neither a normal exit nor
// a death by signal, and existed_after makes a check for a removed folder fail.
struct ChildRun {
  std::string folder;  // what the child reported
  mode_t mode = 0;
  uid_t owner = 0;
  bool existed_after = true;
  int status = -1;
};

// Runs the child case with these environment changes (a null value unsets).
ChildRun run_child(const std::string& how, const std::vector<std::pair<std::string, const char*>>& env) {
  TempDir work("wendrel-tempdir-child");
  const std::string report = (work / "report").string();
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool replaced = false;
    // The "=" is part of the match, so a change to TMPDIR doesn't drop a variable whose name
    // merely begins with it. The inherited entry has to go even when a new value follows, because
    // a name listed twice could be read with its old value.
    for (const auto& [k, _] : env) replaced = replaced || v.rfind(k + "=", 0) == 0;
    if (!replaced) vars.push_back(v);
  }
  for (const auto& [k, v] : env)
    if (v) vars.push_back(k + "=" + v);
  vars.push_back("WENDREL_TEMPDIR_CHILD=" + how);
  vars.push_back("WENDREL_TEMPDIR_REPORT=" + report);
  std::vector<char*> envp;
  // These pointers go into the strings of vars, so vars must not grow or change from here until
  // the spawn.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  // The link names the running test binary, so the child is the same program whatever the working
  // directory is.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=PrivateTempDirChild.MakesTheFolderThenEnds";
  char* argv[] = {self.data(), filter.data(), nullptr};
  ChildRun run;
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    ADD_FAILURE() << "could not start the child";
    return run;
  }
  // The order matters: the folder is examined after the report appears and before ".go" is
  // written, because a released child may remove it at once.
  if (wait_for([&] { return fs::exists(report); }, std::chrono::seconds(20))) {
    run.folder = read_file(report);
    struct stat st {};
    // lstat doesn't follow a link, so a link in the folder's place would not pass for a directory.
    if (::lstat(run.folder.c_str(), &st) == 0) {
      run.mode = st.st_mode;
      run.owner = st.st_uid;
    }
  } else {
    ADD_FAILURE() << "the child reported no folder";
  }
  // The child must be released before waitpid, which has no time limit of its own; otherwise both
  // would wait until the child's 20 seconds run out.
  write_file(report + ".go", "");
  ::waitpid(pid, &run.status, 0);
  // Looked at only after the child has ended, when its removal at exit is done. With no reported
  // folder this is false.
  run.existed_after = !run.folder.empty() && fs::exists(run.folder);
  return run;
}

TEST(PrivateTempDir, IsMadeInTheRuntimeFolderElseTmpdirElseTmpAndGoesWhenTheProgramEnds) {
  TempDir runtime("wendrel-xdg-runtime");
  TempDir tmpdir("wendrel-tmpdir");
  const std::string rt = runtime.str();
  const std::string td = tmpdir.str();
  // One row for each step of the choice. In the third, the runtime path is relative and so is
  // passed over, and with TMPDIR unset the folder lands in /tmp.
  struct Case {
    const char* how;  // "return": the program's main returns; "exit": std::exit
    const char* xdg;
    const char* tmp;
    std::string expected_parent;
  } cases[] = {
      {"return", rt.c_str(), td.c_str(), rt},
      {"exit", nullptr, td.c_str(), td},
      {"return", "relative/runtime", nullptr, "/tmp"},
      {"exit", nullptr, nullptr, "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " xdg=" + (c.xdg ? c.xdg : "-") + " tmp=" + (c.tmp ? c.tmp : "-"));
    ChildRun run = run_child(c.how, {{"XDG_RUNTIME_DIR", c.xdg}, {"TMPDIR", c.tmp}});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(fs::path(run.folder).parent_path().string(), c.expected_parent);
    EXPECT_EQ(fs::path(run.folder).filename().string().rfind("wendrel-", 0), 0u) << run.folder;
    EXPECT_TRUE(S_ISDIR(run.mode));
    // The mask takes in the setuid, setgid and sticky bits too, so the mode must be exactly 0700.
    EXPECT_EQ(run.mode & 07777, 0700u);
    EXPECT_EQ(run.owner, ::geteuid());
    EXPECT_FALSE(run.existed_after) << run.folder << " is still there";
  }
}

TEST(PrivateTempDir, ARunThatWasKilledLeavesAFolderTheNextRunRemoves) {
  TempDir runtime("wendrel-xdg-runtime");
  const std::string rt = runtime.str();
  // Another run that is still going: its ".owner" is locked (by this test).
  const fs::path live = runtime / "wendrel-live01";
  fs::create_directory(live);
  fs::permissions(live, fs::perms::owner_all, fs::perm_options::replace);
  write_file(live / "keep.txt", "in use");
  // A flock belongs to the open file description, so a child that opens ".owner" itself finds it
  // locked. O_CLOEXEC keeps the children from inheriting this descriptor, which has to stay open
  // until both runs are over.
  const int held = ::open((live / ".owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A folder being made has no ".owner" yet; a folder of another name isn't ours.
  const fs::path making = runtime / "wendrel-new001";
  fs::create_directory(making);
  fs::permissions(making, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory(runtime / "other-abcdef");

  ChildRun killed = run_child("kill", {{"XDG_RUNTIME_DIR", rt.c_str()}});
  EXPECT_TRUE(WIFSIGNALED(killed.status)) << killed.status;
  ASSERT_TRUE(killed.existed_after) << "a killed run can't remove its folder";

  // This run gets the same runtime folder as the killed one, since that is where the leftover
  // lies.
  ChildRun next = run_child("return", {{"XDG_RUNTIME_DIR", rt.c_str()}});
  EXPECT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.status;
  EXPECT_FALSE(fs::exists(killed.folder)) << "the killed run's folder is still there";
  EXPECT_FALSE(next.existed_after);
  // The sweep has to spare the locked folder with its contents, the one without ".owner" and the
  // one with a foreign name.
  EXPECT_EQ(read_file(live / "keep.txt"), "in use");
  EXPECT_TRUE(fs::exists(making));
  EXPECT_TRUE(fs::exists(runtime / "other-abcdef"));
  ::close(held);
}

TEST(PrivateTempDir, FilesAreAlwaysNewAndNamesStayInside) {
  std::string error;
  auto dir = private_temp_dir(&error);
  ASSERT_TRUE(dir) << error;

  auto made = create_private_file("wen-new", &error);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(*made, *dir + "/wen-new");
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing name is never opened again, and a link put in the folder is
  // not followed.
  EXPECT_FALSE(create_private_file("wen-new", &error));
  // Error 17 is EEXIST: the name was refused because it was taken, not for some other reason.
  EXPECT_NE(error.find("(os error 17)"), std::string::npos) << error;
  TempDir outside("wendrel-outside");
  // The link's target doesn't exist, so a create that followed the link would make it, and the
  // check below would find it outside the folder.
  fs::create_symlink(outside / "target", *dir + "/wen-link");
  EXPECT_FALSE(create_private_file("wen-link", &error));
  EXPECT_FALSE(fs::exists(outside / "target"));
  // This link leads to a real directory and is still refused, although an existing plain folder is
  // accepted further down.
  fs::create_directory_symlink(outside.path(), *dir + "/wen-dirlink");
  EXPECT_FALSE(make_private_subdir("wen-dirlink", &error));
  EXPECT_FALSE(make_private_subdir("wen-new", &error));  // a file is no folder

  // Refused are an empty name, dot names, climbing out directly or from a subfolder, an empty
  // piece and an absolute path. Both "../escape" and "a/../../escape" would end up beside the
  // private folder, where the check after the loop looks.
  for (const char* bad : {"", ".", "..", "../escape", "a/../../escape", "a//b", "/abs"}) {
    EXPECT_FALSE(create_private_file(bad, &error)) << bad;
    EXPECT_FALSE(make_private_subdir(bad, &error)) << bad;
  }
  EXPECT_FALSE(fs::exists(fs::path(*dir).parent_path() / "escape"));

  auto sub = make_private_subdir("wen-a/b", &error);
  ASSERT_TRUE(sub) << error;
  EXPECT_TRUE(make_private_subdir("wen-a/b", &error)) << "an existing folder is fine";
  ASSERT_EQ(::stat(sub->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  {
    // tmp still owns its file at the end of this block and deletes it there. release() hands the
    // path to the caller and gives up that duty, so kept.tmp outlives its object.
    auto tmp = TempFile::create("wen-a/b/x.tmp", &error);
    ASSERT_TRUE(tmp) << error;
    EXPECT_TRUE(fs::exists(tmp->path()));
    auto kept = TempFile::create("wen-a/b/kept.tmp", &error);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->release(), *sub + "/kept.tmp");
  }
  EXPECT_FALSE(fs::exists(*sub + "/x.tmp"));
  EXPECT_TRUE(fs::exists(*sub + "/kept.tmp"));

  remove_private_temp_dir();
  EXPECT_FALSE(fs::exists(*dir));
  EXPECT_TRUE(fs::exists(outside.path())) << "links were removed as links";
  // The next use makes a new folder.
  auto again = private_temp_dir(&error);
  ASSERT_TRUE(again) << error;
  // The old path is not used again, so a path remembered from before the removal is stale.
  EXPECT_NE(*again, *dir);
  remove_private_temp_dir();
}

TEST(LocalFileName, IsTheLastPieceAndNeverLeavesTheFolder) {
  // Trailing slashes are dropped before the last piece is taken, so "/a/b//" gives "b" and
  // "/a/../" gives "..". A piece that is empty, "." or ".." becomes "file", while "...", a leading
  // dash and spaces are kept as they are.
  struct Case {
    const char* remote;
    const char* name;
  } cases[] = {
      {"/a/b.txt", "b.txt"}, {"/a/b/", "b"},    {"/a/b//", "b"},   {"b.txt", "b.txt"}, {"/", "file"},
      {"", "file"},          {"///", "file"},   {"/a/..", "file"}, {"/a/.", "file"},   {"..", "file"},
      {"/a/../", "file"},    {"/a/...", "..."}, {"/x/-rf", "-rf"}, {"/a/ b ", " b "},
  };
  for (const auto& c : cases) EXPECT_EQ(local_file_name(c.remote), c.name) << "\"" << c.remote << "\"";
}

}  // namespace
}  // namespace wendrel::app
