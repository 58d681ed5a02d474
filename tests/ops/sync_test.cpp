/*
 * Checks that one-way synchronising copies what it should and that mirroring deletes no more than
 * it may. Cases lay out a local and a remote tree, run the preview, the copy or the mirror pass in
 * one direction, and compare the trees, plans and counters afterwards. The typed cases run against
 * both the in-memory server and a real sshd, and so use sets where the listing order may differ.
 * The later cases use the in-memory server alone, which can fail a chosen listing, offer odd names
 * and record the calls it gets.
 */
#include "ops/sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "ops/listing_cache.h"
#include "ops/mirror.h"
#include "ops/remote_side.h"
#include "ops/sshd_side.h"
#include "ops/tree_move.h"
#include "ops/tree_test_util.h"
#include "ops/walk_fixture.h"
#include "ops/walkers.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t T = 1'700'000'100;

// The bases depend on Side, so inherited members must be reached through this->.
template <class Side>
class SyncPass : public WalkFixture<Side> {
 protected:
  SyncPass() : WalkFixture<Side>("wendrel-sync") {}
  SyncCounters counters;
  // The time is set after the content, since writing would move it to the present.
  void put_local(const std::string& rel, const std::string& content, std::int64_t mtime = T) {
    write_file(this->local_root / rel, content);
    set_local_mtime(this->local_root / rel, mtime);
  }
};

using Sides = ::testing::Types<FakeSide, SshdSide>;
TYPED_TEST_SUITE(SyncPass, Sides, SideName);

std::vector<std::string> item_texts(const SyncPlan& plan) {
  std::vector<std::string> out;
  for (const auto& i : plan.items)
    out.push_back(i.rel + " " + std::to_string(i.size) + " " + sync_reason_text(i.reason));
  return out;
}

// Source files against destination files: each line is one file of the
// source with its destination twin, and whether the pass copies it.
struct CompareCase {
  const char* name;
  std::string source;
  std::int64_t source_time;
  std::optional<std::string> dest;  // nothing: missing
  std::int64_t dest_time;
  std::optional<SyncReason> reason;  // nothing: left alone
};

// Size is looked at first: bigger is copied though its destination is 50 seconds newer. With equal
// sizes the source must be more than two seconds newer, so a lead of 2 is left alone and 3 is
// copied. Equal sizes come with different contents (abc and xyz), which lets the checks see
// whether a file was overwritten.
const CompareCase kCompareCases[] = {
    {"missing", "abc", T, std::nullopt, 0, SyncReason::Missing},
    {"bigger", "abcd", T, "abc", T + 50, SyncReason::SizeDiffers},
    {"plus2", "abc", T + 2, "xyz", T, std::nullopt},
    {"plus3", "abc", T + 3, "xyz", T, SyncReason::Newer},
    {"older", "abc", T, "xyz", T + 3, std::nullopt},
};

TYPED_TEST(SyncPass, DownloadCopiesMissingDifferentAndNewerFilesAndCountsTheRest) {
  for (const auto& c : kCompareCases) {
    this->side.put_file(std::string("src/") + c.name, c.source, c.source_time);
    if (c.dest) this->put_local(std::string("dst/") + c.name, *c.dest, c.dest_time);
  }
  SyncPlan plan;
  // The preview has to come before the copy, which removes the very differences it lists.
  ASSERT_TRUE(plan_sync(this->side.transport(), this->local("dst"), this->side.path("src"), SyncDirection::Download, {},
                        "", plan)
                  .ok());
  auto run = sync_tree(this->side.transport(), this->local("dst"), this->side.path("src"), SyncDirection::Download, {},
                       this->log.callback(), this->counters);
  ASSERT_TRUE(run.ok()) << format_core_error(run.error());
  std::set<std::string> planned;
  for (const auto& i : plan.items) planned.insert(i.rel + ":" + sync_reason_text(i.reason));
  std::set<std::string> want;
  std::uint64_t want_bytes = 0, want_copied = 0, want_skipped = 0;
  for (const auto& c : kCompareCases) {
    SCOPED_TRACE(c.name);
    const std::string got = read_file(this->local_root / "dst" / c.name);
    // Three cases are copied, with 3 + 4 + 3 = 10 bytes, and two are skipped. Where no reason is
    // given, the old destination content must still be there.
    if (c.reason) {
      want.insert(std::string(c.name) + ":" + sync_reason_text(*c.reason));
      EXPECT_EQ(got, c.source);
      want_bytes += c.source.size();
      ++want_copied;
    } else {
      EXPECT_EQ(got, *c.dest);
      ++want_skipped;
    }
  }
  EXPECT_EQ(planned, want);
  EXPECT_EQ(this->counters.copied, want_copied);
  EXPECT_EQ(this->counters.skipped, want_skipped);
  EXPECT_EQ(this->counters.bytes, want_bytes);
}

TYPED_TEST(SyncPass, UploadCopiesMissingDifferentAndNewerFilesAndCountsTheRest) {
  for (const auto& c : kCompareCases) {
    // The same table with the sides swapped: the source is local and the server holds the older or
    // newer twin.
    this->put_local(std::string("src/") + c.name, c.source, c.source_time);
    if (c.dest) this->side.put_file(std::string("dst/") + c.name, *c.dest, c.dest_time);
  }
  this->side.put_dir("dst");
  SyncPlan plan;
  ASSERT_TRUE(
      plan_sync(this->side.transport(), this->local("src"), this->side.path("dst"), SyncDirection::Upload, {}, "", plan)
          .ok());
  auto run = sync_tree(this->side.transport(), this->local("src"), this->side.path("dst"), SyncDirection::Upload, {},
                       this->log.callback(), this->counters);
  ASSERT_TRUE(run.ok()) << format_core_error(run.error());
  std::set<std::string> planned;
  for (const auto& i : plan.items) planned.insert(i.rel + ":" + sync_reason_text(i.reason));
  std::set<std::string> want;
  std::uint64_t want_copied = 0;
  for (const auto& c : kCompareCases) {
    SCOPED_TRACE(c.name);
    if (c.reason) {
      want.insert(std::string(c.name) + ":" + sync_reason_text(*c.reason));
      EXPECT_EQ(this->side.read(std::string("dst/") + c.name), c.source);
      ++want_copied;
    } else {
      EXPECT_EQ(this->side.read(std::string("dst/") + c.name), *c.dest);
    }
  }
  EXPECT_EQ(planned, want);
  EXPECT_EQ(this->counters.copied, want_copied);
  EXPECT_EQ(this->counters.skipped, std::size(kCompareCases) - want_copied);
}

TYPED_TEST(SyncPass, PreviewOfADownloadIntoAMissingFolderListsEverythingParentsFirst) {
  this->side.put_file("src/a.txt", "aa");
  this->side.put_file("src/d1/b.txt", "bbb");
  this->side.put_file("src/d1/d2/c.txt", "c");
  this->side.put_file("src/skip.tmp", "x");
  SyncPlan plan;
  ASSERT_TRUE(plan_sync(this->side.transport(), this->local("nowhere"), this->side.path("src"), SyncDirection::Download,
                        parse_masks("*.tmp"), "", plan)
                  .ok());
  const std::vector<std::string> texts = item_texts(plan);
  std::set<std::string> items(texts.begin(), texts.end());
  EXPECT_EQ(items, (std::set<std::string>{"a.txt 2 missing", "d1/b.txt 3 missing", "d1/d2/c.txt 1 missing"}));
  // Order matters here, unlike for the items: d1 must come before d1/d2, since a folder can only
  // be made inside an existing one.
  EXPECT_EQ(plan.dirs, (std::vector<std::string>{"d1", "d1/d2"}));
  EXPECT_FALSE(fs::exists(this->local_root / "nowhere"));  // a preview changes nothing
}

TYPED_TEST(SyncPass, PreviewOfAnUploadCountsALocalFileNamedLikeARemoteFolderAsMissing) {
  this->put_local("src/same", "abc");
  this->put_local("src/sub/x", "1");
  // A folder cannot be compared with a file by size or time, so same is reported with the file's
  // full size as missing. sub exists on the server and therefore needs no entry in plan.dirs.
  this->side.put_dir("dst/same");
  this->side.put_dir("dst/sub");
  SyncPlan plan;
  ASSERT_TRUE(
      plan_sync(this->side.transport(), this->local("src"), this->side.path("dst"), SyncDirection::Upload, {}, "", plan)
          .ok());
  const std::vector<std::string> texts = item_texts(plan);
  std::set<std::string> items(texts.begin(), texts.end());
  EXPECT_EQ(items, (std::set<std::string>{"same 3 missing", "sub/x 1 missing"}));
  EXPECT_TRUE(plan.dirs.empty());
}

TYPED_TEST(SyncPass, DownloadMirrorRemovesOnlyTopLevelLocalEntriesTheServerLacks) {
  this->side.put_file("src/keep.txt", "k");
  this->side.put_file("src/both/remote-only", "r");
  this->put_local("dst/keep.txt", "k");
  this->put_local("dst/both/local-only", "l");  // inside a folder both sides have: stays
  this->put_local("dst/gone.txt", "g");
  this->put_local("dst/gone-dir/deep/f", "f");
  this->put_local("dst/kept.tmp", "t");  // excluded: stays
  this->put_local("outside/precious", "p");
  // Deleting must take the link itself and leave the folder it points to; the last check reads
  // precious to prove it.
  fs::create_directory_symlink(this->local_root / "outside", this->local_root / "dst/link-to-outside");
  ASSERT_TRUE(mirror_deletes(this->side.transport(), this->local("dst"), this->side.path("src"),
                             SyncDirection::Download, parse_masks("*.tmp"))
                  .ok());
  // gone-dir goes with all below it, yet local-only stays, because a folder present on both sides
  // is not entered in this direction.
  EXPECT_EQ(local_tree(this->local_root / "dst"),
            (std::set<std::string>{"keep.txt", "both", "both/local-only", "kept.tmp"}));
  EXPECT_EQ(read_file(this->local_root / "outside/precious"), "p");
}

TYPED_TEST(SyncPass, UploadMirrorRemovesRemoteEntriesTheLocalSideLacksAtAnyDepth) {
  this->put_local("src/a/b/c/kept", "1");
  this->side.put_file("dst/a/b/c/kept", "1");
  this->side.put_file("dst/a/b/c/stale", "2");  // three levels down
  this->side.put_file("dst/old-dir/f", "3");
  this->side.put_file("dst/x.tmp", "4");  // excluded
  this->side.put_file("elsewhere/precious", "p");
  this->side.put_link("dst/link", "elsewhere");
  // Unlike the download mirror, this direction goes into folders both sides have, so stale is
  // found below a/b/c.
  ASSERT_TRUE(mirror_deletes(this->side.transport(), this->local("src"), this->side.path("dst"), SyncDirection::Upload,
                             parse_masks("*.tmp"))
                  .ok());
  EXPECT_TRUE(this->side.exists("dst/a/b/c/kept"));
  EXPECT_FALSE(this->side.exists("dst/a/b/c/stale"));
  EXPECT_FALSE(this->side.exists("dst/old-dir"));
  EXPECT_TRUE(this->side.exists("dst/x.tmp"));
  EXPECT_FALSE(this->side.exists("dst/link"));
  EXPECT_EQ(this->side.read("elsewhere/precious"), "p");
}

// A remote link to a folder whose local twin is a real folder is neither
// walked by the copy nor gone into by the mirror pass or a move's clean-up:
// nothing in the folder it names is copied or deleted.
TYPED_TEST(SyncPass, ALinkToAFolderIsNeverGoneThroughWhereTheLocalSideHasAFolder) {
  this->side.put_file("elsewhere/precious", "p");
  this->side.put_file("dst/a", "1");
  this->side.put_link("dst/link", "elsewhere");
  // An empty target names the test folder itself, so up leads back to a folder above dst, and a
  // walk that followed it would come round to dst again.
  this->side.put_link("dst/up", "");
  this->put_local("src/a", "1");
  // Local folders of the same names make the links look like folders present on both sides, which
  // an upload mirror would normally enter.
  fs::create_directories(this->local_root / "src/link");
  fs::create_directories(this->local_root / "src/up");
  ASSERT_TRUE(mirror_deletes(this->side.transport(), this->local("src"), this->side.path("dst"), SyncDirection::Upload,
                             {}, true)
                  .ok());
  EXPECT_EQ(this->side.read("elsewhere/precious"), "p");
  EXPECT_TRUE(this->side.exists("dst/a"));

  SyncCounters counters;
  ASSERT_TRUE(sync_tree(this->side.transport(), this->local("synced"), this->side.path("dst"), SyncDirection::Download,
                        {}, this->log.callback(), counters)
                  .ok());
  EXPECT_EQ(local_tree(this->local_root / "synced"), std::set<std::string>{"a"});
  MoveRecord record;
  // The record listens in on the download's events; finish_folder_move then uses it to decide what
  // to remove from the source, so it has to be attached before the download starts.
  ASSERT_TRUE(download_tree(this->side.transport(), this->side.path("dst"), this->local("got"), {},
                            OverwriteMode::Overwrite, record.watch(this->log.callback()))
                  .ok());
  EXPECT_EQ(local_tree(this->local_root / "got"), std::set<std::string>{"a"});
  const MoveOutcome moved =
      finish_folder_move(this->side.transport(), record, false, this->local("got"), this->side.path("dst"), {});
  // Just dst/a was downloaded, so just that one is removed and the links stay on the server.
  EXPECT_EQ(moved.removed, 1u);
  EXPECT_EQ(this->side.read("elsewhere/precious"), "p");
  EXPECT_TRUE(this->side.exists("dst/link"));
}

TYPED_TEST(SyncPass, UploadMirrorFailsAndKeepsEverythingWhenTheLocalFolderCannotBeRead) {
  this->side.put_file("dst/a", "1");
  this->side.put_file("dst/sub/b", "2");
  // An unreadable local folder must not pass for an empty one, or every remote entry would count
  // as stale and be deleted.
  auto run = mirror_deletes(this->side.transport(), this->local("no-such-folder"), this->side.path("dst"),
                            SyncDirection::Upload, {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(this->side.exists("dst/a"));
  EXPECT_TRUE(this->side.exists("dst/sub/b"));
}

TYPED_TEST(SyncPass, UploadMirrorFailsAndDeletesNothingWhenALocalFolderBelowCannotBeListed) {
  this->put_local("src/locked/kept", "1");
  this->side.put_file("dst/locked/kept", "1");
  this->side.put_file("dst/locked/unknown", "2");
  this->side.put_file("dst/stale", "3");
  fs::permissions(this->local_root / "src/locked", fs::perms::none);
  Status run = ok_status();
  {
    // The mode bits have to bind this process for the mirror call, so the guard is held for that
    // call alone.
    ObeyFilePermissions obey;
    run = mirror_deletes(this->side.transport(), this->local("src"), this->side.path("dst"), SyncDirection::Upload, {});
  }
  // Restored before the assertions, because a failed ASSERT returns at once and would leave a
  // locked folder for the clean-up.
  fs::permissions(this->local_root / "src/locked", fs::perms::owner_all);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(this->side.exists("dst/locked/unknown"));
  // stale is plainly absent locally, but one folder that cannot be listed holds back every
  // deletion, not just those below it.
  EXPECT_TRUE(this->side.exists("dst/stale"));
}

TYPED_TEST(SyncPass, UploadMirrorKeepsRemoteEntriesWhoseLocalTwinCannotBeLookedAt) {
  this->put_local("src/no-search/kept", "1");
  this->side.put_file("dst/no-search/kept", "1");
  this->side.put_file("dst/no-search/unknown", "2");
  this->side.put_file("dst/dangling", "3");  // the local twin is a link to nothing: present
  this->side.put_file("dst/stale", "4");
  fs::create_symlink(this->local_root / "nowhere", this->local_root / "src/dangling");
  // Without the search bit the folder's names can be listed but not looked up. unknown is not in
  // that listing, yet its lookup fails with a refusal and not with "not found", so it does not
  // count as missing.
  fs::permissions(this->local_root / "src/no-search", fs::perms::owner_read | fs::perms::owner_write);
  Status run = ok_status();
  {
    ObeyFilePermissions obey;
    run = mirror_deletes(this->side.transport(), this->local("src"), this->side.path("dst"), SyncDirection::Upload, {});
  }
  fs::permissions(this->local_root / "src/no-search", fs::perms::owner_all);
  // In contrast to a folder that cannot be listed, this does not fail the pass, and stale is still
  // deleted.
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(this->side.exists("dst/no-search/kept"));
  EXPECT_TRUE(this->side.exists("dst/no-search/unknown"));
  EXPECT_TRUE(this->side.exists("dst/dangling"));
  EXPECT_FALSE(this->side.exists("dst/stale"));
}

TYPED_TEST(SyncPass, MirrorPlanListsEveryDeletionAtEveryDepthInWalkOrder) {
  this->put_local("src/a/b/kept", "1");
  this->put_local("src/was-dir", "now a file");
  this->side.put_file("dst/a/b/kept", "1");
  this->side.put_file("dst/a/b/stale", "2");
  this->side.put_file("dst/a/old/f", "3");
  // A folder stands where a local file has to go; it must be removed before the copy, which
  // blocks_copy marks.
  this->side.put_file("dst/was-dir/inner", "4");
  auto plan = plan_mirror_deletes(this->side.transport(), this->local("src"), this->side.path("dst"),
                                  SyncDirection::Upload, {});
  ASSERT_TRUE(plan.ok());
  std::set<std::string> rels;
  for (const MirrorDelete& d : *plan) {
    // A slash marks the removal of a whole tree: old is one entry, and the file f inside it has
    // none.
    rels.insert(d.rel + (d.tree ? "/" : "") + (d.blocks_copy ? " blocks" : ""));
  }
  EXPECT_EQ(rels, (std::set<std::string>{"a/b/stale", "a/old/", "was-dir/ blocks"}));
  // Planning removes nothing.
  EXPECT_TRUE(this->side.exists("dst/a/b/stale"));
}

TYPED_TEST(SyncPass, DownloadMirrorKeepsALocalNameThatIsTheSameFileAsASourceName) {
  // As on a file system that ignores letter case: a.txt is the very file the
  // source's A.txt was written to.
  this->side.put_file("src/A.txt", "x");
  this->put_local("dst/A.txt", "x");
  // A hard link gives one file two names, which imitates such a file system on one that tells the
  // cases apart. Going by names alone, the mirror would take a.txt for extra and, where case is
  // ignored, delete the file just downloaded.
  fs::create_hard_link(this->local_root / "dst/A.txt", this->local_root / "dst/a.txt");
  this->put_local("dst/extra.txt", "e");
  ASSERT_TRUE(
      mirror_deletes(this->side.transport(), this->local("dst"), this->side.path("src"), SyncDirection::Download, {})
          .ok());
  EXPECT_EQ(local_tree(this->local_root / "dst"), (std::set<std::string>{"A.txt", "a.txt"}));
}

// ---- in-memory server only

class SyncPassFake : public ::testing::Test {
 protected:
  // Must be declared before fake, which is a reference to its member and is bound in declaration
  // order.
  FakeSide side;
  FakeTransport& fake = side.fake;
  TempDir local_root{"wendrel-sync"};
  EventLog log;
  SyncCounters counters;
  const CoreError denied = CoreError::protocol("[SFTP(3)] permission denied");
};

TEST_F(SyncPassFake, ADownloadMirrorWhoseSourceCannotBeListedFailsAndDeletesNothing) {
  write_file(local_root / "dst/a", "1");
  write_file(local_root / "dst/sub/b", "2");
  // With an unknown source nothing can be called stale, so the server's error comes back and the
  // local tree stays whole.
  fake.fail(FakeTransport::Op::List, "/srv/t", denied);
  auto run = mirror_deletes(fake, (local_root / "dst").string(), "/srv/t", SyncDirection::Download, {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), denied);
  EXPECT_EQ(local_tree(local_root / "dst"), (std::set<std::string>{"a", "sub", "sub/b"}));
}

TEST_F(SyncPassFake, AnUploadMirrorWhoseRemoteFolderCannotBeListedDeletesNothing) {
  fake.add_file("/srv/t/sub/a", "1");
  fs::create_directories(local_root / "src/sub");
  // Whether anything in sub is stale stays unknown: a is lacking locally, but with no listing it
  // is left, and the pass still succeeds.
  fake.fail(FakeTransport::Op::List, "/srv/t/sub", denied);
  ASSERT_TRUE(mirror_deletes(fake, (local_root / "src").string(), "/srv/t", SyncDirection::Upload, {}).ok());
  EXPECT_EQ(fake.count(FakeTransport::Op::RemoveFile) + fake.count(FakeTransport::Op::RemoveDir), 0u);
}

TEST_F(SyncPassFake, AnUploadPassWhoseRemoteListingFailsOverwritesNothing) {
  write_file(local_root / "src/f", "new");
  fake.add_file("/srv/t/f", "newer on the server", T + 1000);
  // Without the listing f would look missing on the server and be uploaded over the file there, so
  // the copy stops before any upload.
  fake.fail(FakeTransport::Op::List, "/srv/t", denied);
  auto run =
      sync_tree(fake, (local_root / "src").string(), "/srv/t", SyncDirection::Upload, {}, log.callback(), counters);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), denied);
  EXPECT_EQ(fake.count(FakeTransport::Op::Upload), 0u);
}

TEST_F(SyncPassFake, PreviewOfAnUploadToAnUnreadableFolderListsEverything) {
  write_file(local_root / "src/a", "1");
  write_file(local_root / "src/d/b", "22");
  // A preview writes nothing, so it may treat a folder it cannot list as empty; the real upload
  // pass stops on the same error.
  fake.fail(FakeTransport::Op::List, "/srv/t", denied);
  fake.fail(FakeTransport::Op::List, "/srv/t/d", denied);
  SyncPlan plan;
  ASSERT_TRUE(plan_sync(fake, (local_root / "src").string(), "/srv/t", SyncDirection::Upload, {}, "", plan).ok());
  const std::vector<std::string> texts = item_texts(plan);
  std::set<std::string> items(texts.begin(), texts.end());
  EXPECT_EQ(items, (std::set<std::string>{"a 1 missing", "d/b 2 missing"}));
  EXPECT_EQ(plan.dirs, std::vector<std::string>{"d"});
  EXPECT_EQ(fake.count(FakeTransport::Op::Mkdir), 0u);
}

TEST_F(SyncPassFake, PlanItemsAndFoldersFollowListingOrderDepthFirst) {
  // The names are added out of alphabetical order, so a sorted plan would fail. inner comes
  // between z and a because m is walked where it stands in the listing.
  fake.add_file("/srv/t/z", "1");
  fake.add_file("/srv/t/m/inner", "1");
  fake.add_file("/srv/t/a", "1");
  SyncPlan plan;
  ASSERT_TRUE(plan_sync(fake, (local_root / "x").string(), "/srv/t", SyncDirection::Download, {}, "", plan).ok());
  EXPECT_EQ(item_texts(plan), (std::vector<std::string>{"z 1 missing", "m/inner 1 missing", "a 1 missing"}));
}

TEST_F(SyncPassFake, DownloadPassAndPreviewRefuseNamesThatLeaveTheLocalFolder) {
  for (const std::string name : {"../evil", "a/b", "", ".."}) {
    SCOPED_TRACE("name [" + name + "]");
    FakeTransport server;
    FileEntry hostile;
    hostile.name = name;
    server.add_dir("/srv/t");
    server.add_listing_entry("/srv/t", hostile);
    TempDir parent("wendrel-hostile");
    SyncCounters c;
    // The target lies one level inside parent, so ../evil would land in parent, where the final
    // tree check would find it.
    auto run = sync_tree(server, (parent / "in").string(), "/srv/t", SyncDirection::Download, {}, log.callback(), c);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind(), ErrorKind::Protocol);
    SyncPlan plan;
    auto preview = plan_sync(server, (parent / "in").string(), "/srv/t", SyncDirection::Download, {}, "", plan);
    ASSERT_FALSE(preview.ok());
    EXPECT_TRUE(plan.items.empty());
    // The copy pass creates the target folder even though it then fails; nothing else may appear.
    EXPECT_EQ(local_tree(parent.path()), std::set<std::string>{"in"});
    EXPECT_EQ(server.count(FakeTransport::Op::Download), 0u);
  }
}

TEST_F(SyncPassFake, AnUploadMirrorLeavesRemoteNamesItCannotLookUpLocally) {
  fs::create_directories(local_root / "src");
  FileEntry hostile;
  hostile.name = "..";
  hostile.is_dir = true;
  fake.add_listing_entry("/srv/t", hostile);
  ASSERT_TRUE(mirror_deletes(fake, (local_root / "src").string(), "/srv/t", SyncDirection::Upload, {}).ok());
  // Just the top folder was listed: the pass neither went into /srv/t/.. nor removed it, and it
  // does not fail either.
  EXPECT_EQ(fake.paths_of(FakeTransport::Op::List), std::vector<std::string>{"/srv/t"});
  EXPECT_EQ(fake.count(FakeTransport::Op::RemoveDir), 0u);
}

// The preview's comparison and its removals walk the same destination: with
// the listings kept (and, prefetched, listed on a thread of their own while
// the local side is read), each folder is asked for once and the plans are
// those of the plain connection; a folder the masks leave out is not listed.
// A failed listing is asked again, and a change forgets what was kept.
TEST_F(SyncPassFake, ThePreviewWithKeptListingsListsEachFolderOnce) {
  write_file(local_root / "src/a", "1");
  write_file(local_root / "src/sub/b", "22");
  fake.add_file("/srv/t/a", "1");
  fake.add_file("/srv/t/sub/b", "2");
  fake.add_file("/srv/t/sub/extra", "x");
  fake.add_file("/srv/t/skip/c", "3");
  const MaskList masks = parse_masks("skip/");
  const std::string src = (local_root / "src").string();

  SyncPlan plain;
  ASSERT_TRUE(plan_sync(fake, src, "/srv/t", SyncDirection::Upload, masks, "", plain).ok());
  auto plain_deletes = plan_mirror_deletes(fake, src, "/srv/t", SyncDirection::Upload, masks);
  ASSERT_TRUE(plain_deletes.ok());
  ASSERT_EQ(plain_deletes->size(), 1u);
  EXPECT_EQ((*plain_deletes)[0].rel, "sub/extra");

  for (const bool prefetched : {false, true}) {
    SCOPED_TRACE(prefetched ? "prefetched" : "kept as asked");
    fake.clear_calls();
    {
      // The cache lives in its own block, so it is gone before the listing calls are counted.
      ListingCache kept(fake);
      if (prefetched) kept.prefetch("/srv/t", masks);
      SyncPlan plan;
      ASSERT_TRUE(plan_sync(kept, src, "/srv/t", SyncDirection::Upload, masks, "", plan).ok());
      auto deletes = plan_mirror_deletes(kept, src, "/srv/t", SyncDirection::Upload, masks);
      ASSERT_TRUE(deletes.ok());
      EXPECT_EQ(item_texts(plan), item_texts(plain));
      EXPECT_EQ(plan.dirs, plain.dirs);
      ASSERT_EQ(deletes->size(), 1u);
      EXPECT_EQ((*deletes)[0].rel, "sub/extra");
    }
    // Two passes over two folders need two listings in all, and skip is not among them.
    EXPECT_EQ(fake.paths_of(FakeTransport::Op::List), (std::vector<std::string>{"/srv/t", "/srv/t/sub"}));
  }

  fake.clear_calls();
  // A failure is not kept: the prefetch asks once and each of the two calls asks again, which
  // makes the three entries for gone in the final list.
  fake.fail(FakeTransport::Op::List, "/srv/t/gone", denied);
  ListingCache kept(fake);
  kept.prefetch("/srv/t/gone", {});
  EXPECT_FALSE(kept.list("/srv/t/gone").ok());
  EXPECT_FALSE(kept.list("/srv/t/gone").ok());
  ASSERT_TRUE(kept.list("/srv/t").ok());
  // The first listing of /srv/t would be served again; mkdir through the cache drops it, so the
  // next call reaches the server and sees the new folder.
  ASSERT_TRUE(kept.mkdir("/srv/t/new").ok());
  auto relisted = kept.list("/srv/t");
  ASSERT_TRUE(relisted.ok());
  EXPECT_EQ(relisted->size(), 4u);  // a, sub, skip and the new folder
  EXPECT_EQ(fake.paths_of(FakeTransport::Op::List),
            (std::vector<std::string>{"/srv/t/gone", "/srv/t/gone", "/srv/t/gone", "/srv/t", "/srv/t"}));
}

}  // namespace
}  // namespace wendrel::test
