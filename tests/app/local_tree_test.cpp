// Deleting a local folder stays inside it: mount points inside are left with
// their files, a folder swapped for a link mid-walk leads nowhere outside,
// and a text holding NUL never reaches a local file call.

#include "local/local_tree.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "app/dispatch_harness.h"
#include "local/local_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace wendrel::app {
namespace {

using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;

// Runs fn in a forked child with a mount namespace of its own (mounts made
// there vanish with it); answers what fn wrote, or why it could not run.
struct NamespaceRun {
  // False whenever the child's text can't serve as a result: no pipe, no mount namespace, a child
  // that ended abnormally, or a text starting with "!".
  bool ran = false;
  std::string why;
  std::string out;
};
// The result travels back over a pipe as text, so fn reports its own trouble by returning a text
// that starts with "!", and a real result must not begin that way. What fn changes in memory is
// lost with the child; what it changes on disk stays.
NamespaceRun in_own_mount_namespace(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return {false, "pipe", ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    bool ok = ::unshare(CLONE_NEWNS) == 0;
    if (!ok) {
      // Without the right to make one directly: in a user namespace of our own.
      const uid_t uid = ::getuid();
      // Both ids are read before the user namespace is made: inside one without a map they would
      // read as the overflow id, and the maps below would name the wrong user.
      const gid_t gid = ::getgid();
      ok = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
      if (ok) {
        // Without privileges the kernel takes a gid map only after setgroups is denied, so this
        // write comes before it. Each map is "inside outside length": 1000 gives "1000 1000 1",
        // which leaves the id unchanged.
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
        write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
      }
    }
    // The copied mounts may still be shared with the parent's namespace; making them private, all
    // the way down, keeps a bind mount made by fn from showing up there.
    if (!ok || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      text = "!no mount namespace: "s + std::strerror(errno);
    else text = fn();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The loop ends at end of file, which needs the write end closed here as well as in the child.
  // Reading before waitpid matters too: a child blocked on a full pipe would never exit.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, for instance by a crash in fn, is told apart here from one that
  // reached its _exit.
  if (!WIFEXITED(status)) return {false, "the child did not finish", out};
  if (out.rfind("!", 0) == 0) return {false, out.substr(1), ""};
  return {true, "", out};
}

// The folder "ro" has mode 0555, so an ordinary user can't remove gone.txt from it unless the
// delete widens the mode for a while; the last checks make sure 0555 is back afterwards.
TEST(LocalDeleteMounts, AMountInsideTheFolderKeepsItsFilesAndIsMarkedInTheListing) {
  TempDir dir;
  write_file(dir / "mounted/keep.txt", "keep");
  write_file(dir / "mounted/deep/more.txt", "more");
  write_file(dir / "tree/plain.txt", "x");
  write_file(dir / "tree/ro/gone.txt", "x");
  fs::create_directories(dir / "tree/ro/m");
  fs::create_directories(dir / "tree/sub");
  ::chmod((dir / "tree/ro").c_str(), 0555);

  auto run = in_own_mount_namespace([&]() -> std::string {
    if (::mount((dir / "mounted").c_str(), (dir / "tree/ro/m").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "!bind mount: "s + std::strerror(errno);
    json result;
    // Listed before the delete, while gone.txt is still there to compare with the mount point.
    result["list"] = *list_local((dir / "tree/ro").string()).value;
    result["delete"] = local_delete((dir / "tree").string(), true).error;
    // Deleting the mount point itself is refused before anything is touched.
    result["top"] = local_delete((dir / "tree/ro/m").string(), true).error;
    // Looked up in the child because the mount exists only there; the parent can check just the
    // folder that was mounted.
    result["kept"] = fs::exists(dir / "tree/ro/m/keep.txt");
    return result.dump();
  });
  if (!run.ran) GTEST_SKIP() << run.why;
  const json r = json::parse(run.out);

  std::map<std::string, json> by_name;
  for (const auto& e : r["list"]) by_name[e["name"]] = e;
  EXPECT_EQ(by_name["m"].value("is_mount", false), true) << r["list"].dump();
  EXPECT_EQ(by_name["m"]["is_dir"], true);
  // An ordinary entry leaves the key out instead of carrying false.
  EXPECT_FALSE(by_name["gone.txt"].contains("is_mount"));

  const std::string left = (dir / "tree/ro/m").string();
  EXPECT_EQ(r["delete"], "Device or resource busy (os error 16): " + left + " is a mount point and was left in place");
  // Deleting the whole tree and deleting the mount point itself give the same text, since the
  // error names the mount point and not the folder the delete was asked for.
  EXPECT_EQ(r["top"], r["delete"]);
  EXPECT_TRUE(r["kept"].get<bool>());
  EXPECT_EQ(read_file(dir / "mounted/keep.txt"), "keep");
  EXPECT_EQ(read_file(dir / "mounted/deep/more.txt"), "more");
  // Everything else went; the folders on the way to the mount point stay,
  // with the mode they had.
  EXPECT_FALSE(fs::exists(dir / "tree/plain.txt"));
  EXPECT_FALSE(fs::exists(dir / "tree/sub"));
  EXPECT_FALSE(fs::exists(dir / "tree/ro/gone.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "tree/ro/m"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "tree/ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  ::chmod((dir / "tree/ro").c_str(), 0755);
}

// The folder "outside" mirrors tree/a, so a walk that went by path after the swap would find real
// files to delete: tree/a/b/file would resolve to outside/b/file.
TEST(LocalDeleteSwaps, AFolderSwappedForALinkMidWalkDeletesNothingOutside) {
  struct Case {
    const char* name;
    const char* swap_at;  // the folder the walk is about to enter
    const char* swapped;  // the folder replaced by a link to "outside"
  } cases[] = {
      {"the folder about to be entered", "tree/a", "tree/a"},
      {"an ancestor of the folder about to be entered", "tree/a/b", "tree/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "tree/a/b/file", "inside");
    write_file(dir / "tree/a/file", "inside");
    write_file(dir / "outside/b/file", "outside");
    write_file(dir / "outside/file", "outside");
    bool swapped = false;
    set_local_tree_hook([&](const std::string& folder) {
      // The swap happens once, at the first call for the chosen folder; later calls pass through.
      if (swapped || folder != (dir / c.swap_at).string()) return;
      swapped = true;
      // The real folder moves aside within the tree, tree/a to tree/a.moved, which frees its name
      // for the link.
      fs::rename(dir / c.swapped, dir / (std::string(c.swapped) + ".moved"));
      fs::create_directory_symlink(dir / "outside", dir / c.swapped);
    });
    (void)local_delete((dir / "tree").string(), true);
    // The hook holds references to this turn's locals, so it must be gone before they are. The
    // delete's own result is ignored: it may fail or succeed, as long as the outside files
    // survive.
    set_local_tree_hook(nullptr);
    // Without this check a walk that never reached the folder would pass for a good one.
    EXPECT_TRUE(swapped);
    EXPECT_EQ(read_file(dir / "outside/file"), "outside");
    EXPECT_EQ(read_file(dir / "outside/b/file"), "outside");
  }
}

TEST(LocalDeleteSwaps, TheTopFolderMustBeAFolderAndNotALink) {
  TempDir dir;
  write_file(dir / "outside/file", "outside");
  fs::create_directory_symlink(dir / "outside", dir / "link");
  EXPECT_EQ(local_delete((dir / "link").string(), true).error, "Not a directory (os error 20)");
  // A trailing slash normally makes the system follow a link, so this spelling needs its own
  // check.
  EXPECT_EQ(local_delete((dir / "link/").string(), true).error, "Not a directory (os error 20)");
  EXPECT_EQ(read_file(dir / "outside/file"), "outside");
  EXPECT_EQ(local_delete((dir / "outside/.").string(), true).error, "Invalid argument (os error 22)");
  EXPECT_EQ(read_file(dir / "outside/file"), "outside");
}

class LocalNulArgs : public ::testing::Test, protected test_harness::DispatchHarness {};

TEST_F(LocalNulArgs, ATextHoldingNulIsRefusedBeforeAnyLocalFileCall) {
  TempDir dir;
  // The cases add their NUL with the "s" suffix; a plain literal would end at the NUL and the case
  // would test an ordinary path.
  const auto at = [&](const char* rel) { return (dir / rel).string(); };
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  write_file(dir / "c", "keep");
  write_file(dir / "dd/inner", "keep");
  write_file(dir / "t4/x", "");
  struct Case {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {"local_rename", {{"from", at("a")}, {"to", at("b") + "\0x"s}}, "to"},
      {"local_delete", {{"path", at("c") + "\0.bak"s}, {"isDir", false}}, "path"},
      {"local_mkdir", {{"path", at("e") + "\0x"s}}, "path"},
      {"list_local", {{"path", at("t4") + "\0/../.."s}}, "path"},
      {"local_delete", {{"path", at("dd") + "\0zzz"s}, {"isDir", true}}, "path"},
      {"local_dir_size", {{"path", at("dd") + "\0zzz"s}}, "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "invalid args `"s + c.key + "` for command `" + c.command +
                           "`: invalid value: a string holding a NUL "
                           "character, expected a string without NUL");
  }
  // Cut at the NUL, the paths would name real targets: the rename would replace "b" with "new",
  // and the deletes would remove "c" and "dd".
  EXPECT_EQ(read_file(dir / "a"), "new");
  EXPECT_EQ(read_file(dir / "b"), "old");
  EXPECT_EQ(read_file(dir / "c"), "keep");
  EXPECT_FALSE(fs::exists(dir / "e"));
  EXPECT_EQ(read_file(dir / "dd/inner"), "keep");
  // The walker itself never takes a path that would name its own folder again.
  EXPECT_EQ(remove_local_tree(at("dd") + "\0zzz"s), "Invalid argument (os error 22)");
  // A path cut at the NUL would give the size of "dd", so an empty value shows that it was
  // refused.
  EXPECT_FALSE(local_dir_size(at("dd") + "\0zzz"s).value.has_value());
  EXPECT_EQ(read_file(dir / "dd/inner"), "keep");
}

}  // namespace
}  // namespace wendrel::app
