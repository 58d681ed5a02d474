/*
 * Runs tree removal, find, size, download and sync walks over a server's folders and checks what
 * they return and leave behind. The typed tests run one body against both an in-memory server and
 * a real sshd, through a side object that builds the tree, hands out the transport and reads the
 * result. Tests on the in-memory server alone make a chosen operation fail on a chosen path, then
 * look at the recorded calls. The depth tests build real folder chains around kMaxWalkDepth. The
 * last two need no server: they check local sizes and the sorting of changed paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <type_traits>

#include "ops/find_files.h"
#include "ops/mirror.h"
#include "ops/paths.h"
#include "ops/remote_side.h"
#include "ops/sshd_side.h"
#include "ops/sync.h"
#include "ops/tree_copy.h"
#include "ops/tree_remove.h"
#include "ops/tree_size.h"
#include "ops/tree_test_util.h"
#include "ops/walkers.h"
#include "support/sftp_fixture.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so each body starts with its own Side. The
// base class depends on the template parameter, which is why the bodies must write this->side.
template <class Side>
class RemoteTree : public ::testing::Test {
 protected:
  static constexpr bool kFake = std::is_same_v<Side, FakeSide>;
  Side side;
};

using Sides = ::testing::Types<FakeSide, SshdSide>;
TYPED_TEST_SUITE(RemoteTree, Sides, SideName);

TYPED_TEST(RemoteTree, RemovingAFolderRemovesEverythingButTheTargetsOfLinks) {
  this->side.put_file("other/precious", "p");
  this->side.put_file("doomed/a", "1");
  this->side.put_file("doomed/sub/b", "2");
  this->side.put_dir("doomed/empty");
  // The link sits inside the doomed folder and points outside it. A removal that followed it would
  // delete other/precious, so the link itself has to be removed as a plain entry.
  this->side.put_link("doomed/link", "other");
  ASSERT_TRUE(remove_remote_tree(this->side.transport(), this->side.path("doomed")).ok());
  EXPECT_FALSE(this->side.exists("doomed"));
  EXPECT_EQ(this->side.read("other/precious"), "p");
}

TYPED_TEST(RemoteTree, RemovingALinkToAFolderRemovesTheLinkAndLeavesTheFolder) {
  this->side.put_file("target/keep1", "1");
  this->side.put_file("target/sub/keep2", "2");
  this->side.put_link("link", "target");
  // With a trailing slash, POSIX path lookup goes through a link to the folder behind it, so
  // "link/" could reach the target's files. Both spellings must remove just the link. The first
  // round deletes it, hence the check that puts it back for the second.
  for (const std::string suffix : {"", "/"}) {
    if (!this->side.exists("link")) this->side.put_link("link", "target");
    ASSERT_TRUE(remove_remote_tree(this->side.transport(), this->side.path("link") + suffix).ok());
    EXPECT_FALSE(this->side.exists("link"));
    EXPECT_EQ(this->side.read("target/keep1"), "1");
    EXPECT_EQ(this->side.read("target/sub/keep2"), "2");
  }
}

TYPED_TEST(RemoteTree, RemovingAnEmptyFolderAndAMissingOne) {
  this->side.put_dir("empty");
  ASSERT_TRUE(remove_remote_tree(this->side.transport(), this->side.path("empty")).ok());
  EXPECT_FALSE(this->side.exists("empty"));
  // A missing folder is reported as an error, not as a removal that had nothing to do.
  EXPECT_FALSE(remove_remote_tree(this->side.transport(), this->side.path("missing")).ok());
}

TYPED_TEST(RemoteTree, FindStopsAtAThousandHitsInWalkOrder) {
  // Three folders of 500 matching files give 1500 candidates for a limit of 1000, so the search
  // has to stop before it has reported them all. The pattern is in upper case and the names in
  // lower case, so matching must ignore case too.
  for (int d = 0; d < 3; ++d)
    for (int f = 0; f < 500; ++f)
      this->side.put_file("logs/d" + std::to_string(d) + "/f" + std::to_string(f) + ".log", "");
  this->side.put_file("logs/d1/skip.txt", "");
  auto hits = find_files(this->side.transport(), this->side.path("logs"), "*.LOG");
  ASSERT_TRUE(hits.ok()) << format_core_error(hits.error());
  ASSERT_EQ(hits->size(), kFindHitLimit);
  // The same walk by hand: folders in listing order, depth first.
  std::vector<std::string> want;
  // The expected order is taken from the server's own listings, because a real sshd need not
  // return names sorted. A hit is recorded before the walk goes down into a folder. The
  // std::function lets the lambda call itself by name.
  std::function<void(const std::string&)> walk = [&](const std::string& folder) {
    auto listed = this->side.transport().list(folder);
    ASSERT_TRUE(listed.ok());
    for (const auto& e : *listed) {
      const std::string child = join_remote(folder, e.name);
      if (e.name.ends_with(".log")) want.push_back(child);
      // A link to a folder can have is_dir set as well, so is_symlink must be checked too, or this
      // walk would leave the tree.
      if (e.is_dir && !e.is_symlink) walk(child);
    }
  };
  walk(this->side.path("logs"));
  want.resize(kFindHitLimit);
  std::vector<std::string> got;
  for (const auto& h : *hits) got.push_back(h.path);
  EXPECT_EQ(got, want);
}

TYPED_TEST(RemoteTree, FindMatchesFoldersAndLinksButEntersOnlyRealFolders) {
  this->side.put_file("base/Photos/photos", "");
  this->side.put_file("elsewhere/photos", "");
  this->side.put_link("base/linked", "elsewhere");
  this->side.put_link("base/photos-link", "elsewhere");
  // "photos*" matches Photos, the file in it and photos-link. The name "linked" does not match,
  // and elsewhere/photos stays out because neither link is entered. The slash added below for
  // is_dir shows that a link to a folder is reported as a folder.
  auto hits = find_files(this->side.transport(), this->side.path("base"), "photos*");
  ASSERT_TRUE(hits.ok());
  std::set<std::string> got;
  for (const auto& h : *hits) got.insert(h.path + (h.entry.is_dir ? "/" : ""));
  EXPECT_EQ(got, (std::set<std::string>{this->side.path("base/Photos/"), this->side.path("base/Photos/photos"),
                                        this->side.path("base/photos-link/")}));
  // An empty pattern succeeds with no hits; it does not mean "match everything".
  auto none = find_files(this->side.transport(), this->side.path("base"), "");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(find_files(this->side.transport(), this->side.path("missing"), "*").ok());
}

TYPED_TEST(RemoteTree, RemoteSizeAddsFilesAndSkipsLinkedFolders) {
  this->side.put_file("data/five", "12345");
  this->side.put_file("data/sub/seven", "1234567");
  this->side.put_file("big/huge", std::string(1000, 'x'));
  this->side.put_link("data/link", "big");
  auto size = remote_dir_size(this->side.transport(), this->side.path("data"));
  ASSERT_TRUE(size.ok());
  // 5 + 7 = 12 bytes; the 1000 bytes behind data/link are not counted.
  EXPECT_EQ(*size, 12u);
  EXPECT_FALSE(remote_dir_size(this->side.transport(), this->side.path("missing")).ok());
}

// ---- in-memory server only

class RemoteTreeFake : public ::testing::Test {
 protected:
  FakeTransport fake;
  // As the SFTP back end reports a refusal: the status text and its reason.
  const CoreError denied =
      CoreError::protocol("[SFTP(3)] permission denied").with_reason(ErrorReason::PermissionDenied);
};

TEST_F(RemoteTreeFake, TheFirstRemovalErrorStopsAndTheFolderStays) {
  fake.add_file("/t/a", "1");
  fake.add_file("/t/b", "2");
  fake.add_file("/t/c", "3");
  // The failure is set on the middle file. The file before it is already gone, the one after it is
  // never tried, and no folder removal is attempted, so the caller gets the original error and a
  // partly emptied folder.
  fake.fail(FakeTransport::Op::RemoveFile, "/t/b", denied);
  auto removed = remove_remote_tree(fake, "/t");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), denied);
  EXPECT_FALSE(fake.exists("/t/a"));
  EXPECT_TRUE(fake.exists("/t/b"));
  EXPECT_TRUE(fake.exists("/t/c"));
  EXPECT_EQ(fake.count(FakeTransport::Op::RemoveDir), 0u);
}

TEST_F(RemoteTreeFake, WhenTheParentCannotBeListedNothingIsRemoved) {
  fake.add_file("/p/t/a", "1");
  // Removal depends on listing the parent of its target. If that listing fails, the error comes
  // back before a single file is removed.
  fake.fail(FakeTransport::Op::List, "/p", denied);
  auto removed = remove_remote_tree(fake, "/p/t");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), denied);
  EXPECT_TRUE(fake.exists("/p/t/a"));
  EXPECT_EQ(fake.count(FakeTransport::Op::RemoveFile), 0u);
}

TEST_F(RemoteTreeFake, FindPassesOverUnreadableSubFoldersButNotAnUnreadableBase) {
  fake.add_file("/b/x.log", "");
  fake.add_file("/b/locked/y.log", "");
  fake.add_file("/b/z.log", "");
  fake.fail(FakeTransport::Op::List, "/b/locked", denied);
  auto hits = find_files(fake, "/b", "*.log");
  ASSERT_TRUE(hits.ok());
  std::vector<std::string> got;
  for (const auto& h : *hits) got.push_back(h.path);
  EXPECT_EQ(got, (std::vector<std::string>{"/b/x.log", "/b/z.log"}));
  // The same refusal now hits the base folder. There is nothing left to search, so it comes back
  // as the error instead of an empty result.
  fake.fail(FakeTransport::Op::List, "/b", denied);
  auto failed = find_files(fake, "/b", "*.log");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), denied);
}

TEST_F(RemoteTreeFake, FindListsNoFurtherFolderOnceTheLimitIsReached) {
  // The files f0 to f999 fill the limit exactly. The search must then end without listing
  // /b/later, so just "/" and "/b" appear among the recorded listings. Starting at "/" also checks
  // that the child path is "/b" and not "//b".
  for (int i = 0; i < 1000; ++i) fake.add_file("/b/f" + std::to_string(i), "");
  fake.add_file("/b/later/g", "");
  auto hits = find_files(fake, "/", "f*");
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(hits->size(), 1000u);
  EXPECT_EQ(fake.paths_of(FakeTransport::Op::List), (std::vector<std::string>{"/", "/b"}));
}

TEST_F(RemoteTreeFake, RemoteSizeCountsAnUnreadableSubFolderAsZero) {
  fake.add_file("/data/five", "12345");
  fake.add_file("/data/sub/seven", "1234567");
  fake.add_file("/data/locked/lots", std::string(100, 'x'));
  fake.fail(FakeTransport::Op::List, "/data/locked", denied);
  auto size = remote_dir_size(fake, "/data");
  ASSERT_TRUE(size.ok());
  // 5 + 7 = 12: the 100 bytes in the locked folder are left out and the call still succeeds.
  EXPECT_EQ(*size, 12u);
  // A trailing "/" on the folder gives the same child paths.
  fake.clear_calls();
  ASSERT_TRUE(remote_dir_size(fake, "/data/").ok());
  // Entry 0 is the listing of the base folder and entry 1 the first one below it. Joining without
  // care for the trailing slash would give "/data//sub" here.
  EXPECT_EQ(fake.paths_of(FakeTransport::Op::List)[1], "/data/sub");
}

TEST_F(RemoteTreeFake, RemoteSizeStaysAtTheLargestTotalInsteadOfWrapping) {
  // Sizes a server reports (not files on a disk) can add up past 2^64.
  for (const char* name : {"a", "b", "c"}) {
    FileEntry e;
    e.name = name;
    // Two such sizes make 2^64, which wraps to 0 in 64 bits; with the third and the 5 bytes of
    // small, a plain sum would end at 2^63 + 5. The total must stop at 2^64 - 1 and stay there
    // when more is added.
    e.size = std::uint64_t{1} << 63;
    fake.add_listing_entry("/lies", e);
  }
  fake.add_file("/lies/sub/small", "12345");
  auto size = remote_dir_size(fake, "/lies");
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, std::numeric_limits<std::uint64_t>::max());
}

// A server whose folders go on inside each other without end (here a real
// chain deeper than any walk goes) stops the walk with an error, not the
// program with its stack or memory.
TEST(RemoteTreeDepth, WalksStopPastTheDeepestLevelWithAClearError) {
  SftpFixture fx;
  std::string rel = "deep";
  for (std::size_t i = 0; i < kMaxWalkDepth + 5; ++i) rel += "/d";
  fs::create_directories(fx.path(rel));
  write_file(fx.path(rel) + "/bottom", "x");
  auto t = fx.connect();
  auto size = remote_dir_size(*t, fx.path("deep"));
  // Too deep a tree is not treated like an unreadable subfolder, which counts as zero: the error
  // has to reach the caller.
  ASSERT_FALSE(size.ok());
  EXPECT_NE(format_core_error(size.error()).find("deeper than 256 levels"), std::string::npos)
      << format_core_error(size.error());
  TempDir local("wendrel-deep");
  auto walked = download_tree(*t, fx.path("deep"), (local / "deep").string(), {}, OverwriteMode::Overwrite,
                              [](const TreeEvent&) { return true; });
  ASSERT_FALSE(walked.ok());
  EXPECT_NE(format_core_error(walked.error()).find("deeper than 256 levels"), std::string::npos);

  // A tree at the deepest level still walks whole.
  std::string ok_rel = "fits";
  // The starting folder does not count as a level, so kMaxWalkDepth folders below it are still
  // allowed, and the file in the last one is counted.
  for (std::size_t i = 0; i < kMaxWalkDepth; ++i) ok_rel += "/d";
  fs::create_directories(fx.path(ok_rel));
  write_file(fx.path(ok_rel) + "/bottom", "xyz");
  auto fits = remote_dir_size(*t, fx.path("fits"));
  ASSERT_TRUE(fits.ok()) << format_core_error(fits.error());
  EXPECT_EQ(*fits, 3u);
}

// Drops the value and keeps just success or the error, so that walks with different result types
// fit the one signature in the table below.
template <class T>
Status status_of(Result<T> r) {
  if (!r) return std::move(r).error();
  return ok_status();
}

// Every other walk of a server's tree has the same bound: find, the tree
// delete, and the synchronisation's passes and previews both ways (whose
// upload side walks the server's folders beside the local ones). A tree
// exactly at the deepest level walks whole.
TEST(RemoteTreeDepth, FindDeleteAndSyncStopPastTheDeepestLevel) {
  SftpFixture fx;
  auto t = fx.connect();
  TempDir local("wendrel-deep-walks");
  const auto go_on = [](const TreeEvent&) { return true; };
  struct Walk {
    const char* what;
    std::function<Status(const std::string& remote, const std::string& local)> run;
  };
  const Walk walks[] = {
      {"find", [&](const std::string& r, const std::string&) { return status_of(find_files(*t, r, "bottom")); }},
      {"delete", [&](const std::string& r, const std::string&) { return remove_remote_tree(*t, r); }},
      {"sync download",
       [&](const std::string& r, const std::string& l) {
         // The "-down" folder does not exist yet, so the depth that matters here comes from the
         // server's chain.
         SyncCounters counters;
         return sync_tree(*t, l + "-down", r, SyncDirection::Download, {}, go_on, counters);
       }},
      {"sync preview download",
       [&](const std::string& r, const std::string& l) {
         SyncPlan plan;
         return plan_sync(*t, l + "-down", r, SyncDirection::Download, {}, "", plan);
       }},
      {"sync upload",
       [&](const std::string& r, const std::string& l) {
         SyncCounters counters;
         return sync_tree(*t, l, r + "-up", SyncDirection::Upload, {}, go_on, counters);
       }},
      {"sync preview upload",
       [&](const std::string& r, const std::string& l) {
         // Unlike the sync upload above, this compares against the existing chain on the server,
         // so both sides are equally deep.
         SyncPlan plan;
         return plan_sync(*t, l, r, SyncDirection::Upload, {}, "", plan);
       }},
      {"mirror preview upload",
       [&](const std::string& r, const std::string& l) {
         return status_of(plan_mirror_deletes(*t, l, r, SyncDirection::Upload, {}, true));
       }},
  };
  int n = 0;
  for (const Walk& walk : walks) {
    // The two depths lie on either side of the bound: 256 levels must succeed and 257 must fail.
    for (const std::size_t levels : {kMaxWalkDepth, kMaxWalkDepth + 1}) {
      SCOPED_TRACE(std::string(walk.what) + " " + std::to_string(levels) + " levels");
      // The same chain of folders on the server and here, a file at the bottom.
      const std::string top = "t" + std::to_string(n++);
      std::string rel = top;
      for (std::size_t i = 0; i < levels; ++i) rel += "/d";
      fx.put(rel + "/bottom", "x");
      fs::create_directories(local / rel);
      write_file(local / rel / "bottom", "x");
      const Status walked = walk.run(fx.path(top), (local / top).string());
      // The checks further down are for a refused walk. At the allowed depth the delete really
      // removes the tree, so the test for the bottom file must not be reached.
      if (levels == kMaxWalkDepth) {
        EXPECT_TRUE(walked.ok()) << format_core_error(walked.error());
        continue;
      }
      EXPECT_FALSE(walked.ok()) << "walked past the bound";
      // EXPECT_FALSE lets the test go on, so this skips reading an error from a status that has
      // none.
      if (walked.ok()) continue;
      EXPECT_EQ(format_core_error(walked.error())
                    .rfind("protocol error: the folder tree goes deeper than 256 levels; stopped at ", 0),
                0u)
          << format_core_error(walked.error());
      // The delete stops before it removes a folder.
      EXPECT_TRUE(fs::exists(fx.path(rel) + "/bottom"));
    }
  }
}

TEST(LocalTreeSize, AddsFileSizesAndALinksOwnSizeNeverItsTarget) {
  TempDir dir("wendrel-size");
  write_file(dir / "t/ten", "0123456789");
  write_file(dir / "big/huge", std::string(5000, 'x'));
  fs::create_directory_symlink(dir / "big", dir / "t/link");
  // On Linux a symbolic link's own size is the length of the path stored in it, here the path of
  // "big". The 5000 bytes of big/huge must not appear in the total.
  const auto link_size = fs::symlink_status(dir / "t/link").type() == fs::file_type::symlink
                             ? static_cast<std::uint64_t>((dir / "big").string().size())
                             : 0;
  EXPECT_EQ(local_tree_size((dir / "t").string()), 10 + link_size);
  EXPECT_EQ(local_tree_size((dir / "missing").string()), 0u);
  fs::create_directory_symlink(dir / "t", dir / "t/loop");  // a loop is never followed
  EXPECT_EQ(local_tree_size((dir / "t").string()), 10 + link_size + (dir / "t").string().size());
}

TEST(ChangedPaths, PathsBelowTheWatchedFolderBecomeComponentListsInFolderFirstOrder) {
  // "/w" is the watched folder itself, "/wx/c" merely shares its first letters, and "/other/d"
  // lies elsewhere, so these three yield nothing. The trailing slash of "/w/b/" adds no empty
  // component.
  const std::vector<std::string> changed = {"/w/a/b", "/w", "/wx/c", "/other/d", "/w/a", "/w/a0", "/w/b/", "/w/\xff"};
  std::vector<ComponentList> lists;
  // The loop has no increment of its own: relative_parts moves index forward, passing over paths
  // outside the folder, and returns an empty optional at the end.
  std::size_t index = 0;
  while (auto parts = relative_parts(changed, "/w/", index)) lists.push_back(*parts);
  // A name that is not UTF-8 keeps its bytes, so keep-up sends that file.
  EXPECT_EQ(lists, (std::vector<ComponentList>{{"a", "b"}, {"a"}, {"a0"}, {"b"}, {"\xff"}}));
  // A list sorts before longer lists that begin with it, so a folder comes ahead of its contents:
  // {"a"}, then {"a", "b"}, then {"a0"}.
  sort_paths(lists);
  EXPECT_EQ(lists, (std::vector<ComponentList>{{"a"}, {"a", "b"}, {"a0"}, {"b"}, {"\xff"}}));

  // Equal lists keep their order; bytes compare unsigned ("\xc3" after "z").
  std::vector<ComponentList> more = {{"z"}, {"\xc3\xa9"}, {"ab"}, {"a"}, {"ab", "c"}, {"a", "z"}};
  // Components are compared one by one, so {"a", "z"} precedes {"ab"} because "a" is less than
  // "ab". Compared as signed bytes, "\xc3" would be negative and come first instead of last.
  sort_paths(more);
  EXPECT_EQ(more, (std::vector<ComponentList>{{"a"}, {"a", "z"}, {"ab"}, {"ab", "c"}, {"z"}, {"\xc3\xa9"}}));
}

}  // namespace
}  // namespace wendrel::test
