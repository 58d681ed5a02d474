/*
 * Runs folder uploads and downloads end to end and checks what lands at the destination, the byte
 * total returned and the events logged on the way. The typed suite runs each test against both the
 * in-memory server and the real sshd, so it touches the remote only through `side`. The second
 * suite needs the in-memory server, because it reads the record of calls, plants listing entries
 * and injects errors. Tests follow one path: build a source tree, run a walk with masks, an
 * overwrite mode and the log's callback, then compare trees, contents and log lines. Log lines and
 * call records pile up, so a test that runs several walks often takes a fresh log or server.
 */
#include "ops/walkers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "ops/remote_side.h"
#include "ops/sshd_side.h"
#include "ops/tree_test_util.h"
#include "ops/walk_fixture.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;
// In whole seconds. The mode cases date their files as offsets from this fixed time, so the gaps
// stay exact whenever the suite runs.
constexpr std::int64_t T = 1'700'000'100;

// The base class depends on `Side`, so its members are not found by plain name: the tests must
// write `this->side`, `this->log` and so on.
template <class Side>
class FolderWalk : public WalkFixture<Side> {
 protected:
  FolderWalk() : WalkFixture<Side>("wendrel-walk") {}
};

using Sides = ::testing::Types<FakeSide, SshdSide>;
// Instantiates each TYPED_TEST below once per entry in `Sides`. A behaviour that only one side
// shows must sit behind `kFake` or move to the in-memory suite.
TYPED_TEST_SUITE(FolderWalk, Sides, SideName);

// What the destination holds before the walk, next to a 3-byte source file
// "abc" dated T.
enum class Dest { Missing, SameSize2sOlder, SameSize3sOlder, OtherSize, SameSizeNewer };

// One row of the table that both the upload and the download test run, so a row has to hold in
// both directions.
struct ModeCase {
  OverwriteMode mode;
  Dest dest;
  // True when the destination must end up as "abc" with 3 bytes counted; false when it must keep
  // its old content and the walk logs nothing.
  bool copied;
};

// OnlyNewer shows the tolerance: a same-size destination 2 seconds older (T - 2) still counts as
// current and is skipped, while one 3 seconds older (T - 3) is replaced. A different size is
// enough for a copy even when both files are dated T. SkipExisting looks at neither size nor time:
// it leaves both the 3-seconds-older file and the 4-byte one alone.
const ModeCase kModeCases[] = {
    {OverwriteMode::Overwrite, Dest::Missing, true},
    {OverwriteMode::Overwrite, Dest::SameSize2sOlder, true},
    {OverwriteMode::Overwrite, Dest::SameSizeNewer, true},
    {OverwriteMode::SkipExisting, Dest::Missing, true},
    {OverwriteMode::SkipExisting, Dest::SameSize3sOlder, false},
    {OverwriteMode::SkipExisting, Dest::OtherSize, false},
    {OverwriteMode::OnlyNewer, Dest::Missing, true},
    {OverwriteMode::OnlyNewer, Dest::SameSize2sOlder, false},
    {OverwriteMode::OnlyNewer, Dest::SameSize3sOlder, true},
    {OverwriteMode::OnlyNewer, Dest::OtherSize, true},
    {OverwriteMode::OnlyNewer, Dest::SameSizeNewer, false},
};

// The content always differs from "abc", even at the same length, so reading the file back tells a
// copy from a skip.
struct DestFile {
  std::string content;
  std::int64_t mtime;
};
// Turns a table entry into the file to put in place before the walk. An empty optional means that
// no file is created, though the tests still create the folder around it.
std::optional<DestFile> dest_file(Dest d) {
  switch (d) {
    case Dest::Missing: return std::nullopt;
    case Dest::SameSize2sOlder: return DestFile{"xyz", T - 2};
    case Dest::SameSize3sOlder: return DestFile{"xyz", T - 3};
    case Dest::OtherSize: return DestFile{"wxyz", T};
    case Dest::SameSizeNewer: return DestFile{"xyz", T + 100};
  }
  // Reached only by a value outside the named enumerators, since each of those returns inside the
  // switch. A new enumerator needs its own case, or it would quietly act as Missing.
  return std::nullopt;
}

// Each row works in its own folder, "case0", "case1" and so on, so no row sees a file left by an
// earlier one. The local file is always dated T, and only the remote side varies.
TYPED_TEST(FolderWalk, UploadHonoursEachOverwriteModeAndTheTwoSecondTolerance) {
  int i = 0;
  for (const auto& c : kModeCases) {
    const std::string dir = "case" + std::to_string(i++);
    write_file(this->local_root / dir / "f", "abc");
    set_local_mtime(this->local_root / dir / "f", T);
    this->side.put_dir(dir);
    if (auto d = dest_file(c.dest)) this->side.put_file(dir + "/f", d->content, d->mtime);
    const std::string before = this->side.read(dir + "/f").value_or("<none>");

    EventLog log;
    auto sent = upload_tree(this->side.transport(), this->local(dir), this->side.path(dir), {}, c.mode, log.callback());
    ASSERT_TRUE(sent.ok()) << format_core_error(sent.error());
    SCOPED_TRACE(dir);
    if (c.copied) {
      EXPECT_EQ(this->side.read(dir + "/f"), "abc");
      // The walk returns bytes, not files: 3 for "abc", and 0 below for a skip, which is still a
      // success.
      EXPECT_EQ(*sent, 3u);
      EXPECT_EQ(log.starts_only(), std::vector<std::string>{"start up 3 " + this->side.path(dir + "/f")});
    } else {
      EXPECT_EQ(this->side.read(dir + "/f"), before);
      EXPECT_EQ(*sent, 0u);
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

// Mirrors the upload test with the roles swapped: the remote file is the one dated T, and the
// local file takes its content and time from the row.
TYPED_TEST(FolderWalk, DownloadHonoursEachOverwriteModeAndTheTwoSecondTolerance) {
  int i = 0;
  for (const auto& c : kModeCases) {
    const std::string dir = "case" + std::to_string(i++);
    this->side.put_file(dir + "/f", "abc", T);
    // Created for the Missing rows too, so that there it is only the file that is absent, not its
    // folder.
    fs::create_directories(this->local_root / dir);
    if (auto d = dest_file(c.dest)) {
      write_file(this->local_root / dir / "f", d->content);
      // Must come after the write, because writing the file sets its time to now.
      set_local_mtime(this->local_root / dir / "f", d->mtime);
    }
    const std::string before = read_file(this->local_root / dir / "f");

    EventLog log;
    auto got =
        download_tree(this->side.transport(), this->side.path(dir), this->local(dir), {}, c.mode, log.callback());
    ASSERT_TRUE(got.ok()) << format_core_error(got.error());
    SCOPED_TRACE(dir);
    if (c.copied) {
      EXPECT_EQ(read_file(this->local_root / dir / "f"), "abc");
      EXPECT_EQ(*got, 3u);
      EXPECT_EQ(log.starts_only(), std::vector<std::string>{"start down 3 " + this->side.path(dir + "/f")});
    } else {
      EXPECT_EQ(read_file(this->local_root / dir / "f"), before);
      EXPECT_EQ(*got, 0u);
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

// The sizes 5 and 7 differ so that a progress line shows which file it belongs to, and the
// expected total of 12 can only come from both.
TYPED_TEST(FolderWalk, EachCopiedFileReportsStartBytesAndDoneAndTheTotalIsTheirSum) {
  write_file(this->local_root / "src/a", "12345");
  write_file(this->local_root / "src/sub/b", "1234567");
  auto sent = upload_tree(this->side.transport(), this->local("src"), this->side.path("up"), {},
                          OverwriteMode::Overwrite, this->log.callback());
  ASSERT_TRUE(sent.ok()) << format_core_error(sent.error());
  EXPECT_EQ(*sent, 12u);
  EXPECT_EQ(this->side.read("up/a"), "12345");
  EXPECT_EQ(this->side.read("up/sub/b"), "1234567");
  // Every file: one start, progress up to its size, one done.
  std::size_t starts = 0, dones = 0;
  for (std::size_t k = 0; k < this->log.lines.size(); ++k) {
    const std::string& l = this->log.lines[k];
    if (l.rfind("start", 0) == 0) ++starts;
    if (l == "done") {
      ++dones;
      // Guards the `k - 1` below: a "done" as the very first line would otherwise index before the
      // start of the vector.
      ASSERT_GT(k, 0u);
      // The last progress line before "done" must show the full size, so a file may not be
      // reported finished at, say, 3/5. The order of the two files is left open.
      EXPECT_TRUE(this->log.lines[k - 1] == "bytes 5/5" || this->log.lines[k - 1] == "bytes 7/7")
          << this->log.lines[k - 1];
    }
  }
  EXPECT_EQ(starts, 2u);
  EXPECT_EQ(dones, 2u);

  // And back down into a folder whose parents do not exist yet.
  EventLog down;
  auto got = download_tree(this->side.transport(), this->side.path("up"), this->local("x/y/back"), {},
                           OverwriteMode::Overwrite, down.callback());
  ASSERT_TRUE(got.ok()) << format_core_error(got.error());
  EXPECT_EQ(*got, 12u);
  EXPECT_EQ(local_tree(this->local_root / "x/y/back"), (std::set<std::string>{"a", "sub", "sub/b"}));
}

// An empty folder has no file to carry it, so it exists at the destination only if the walk
// creates it for its own sake. The upload and the download share one log, and the check at the end
// covers both.
TYPED_TEST(FolderWalk, EmptyFoldersAreCreatedWithNothingReported) {
  fs::create_directories(this->local_root / "empty");
  auto sent = upload_tree(this->side.transport(), this->local("empty"), this->side.path("e"), {},
                          OverwriteMode::SkipExisting, this->log.callback());
  ASSERT_TRUE(sent.ok()) << format_core_error(sent.error());
  EXPECT_EQ(*sent, 0u);
  EXPECT_TRUE(this->side.exists("e"));

  auto got = download_tree(this->side.transport(), this->side.path("e"), this->local("p/q/e"), {},
                           OverwriteMode::Overwrite, this->log.callback());
  ASSERT_TRUE(got.ok()) << format_core_error(got.error());
  EXPECT_EQ(*got, 0u);
  EXPECT_TRUE(fs::is_directory(this->local_root / "p/q/e"));
  EXPECT_TRUE(this->log.lines.empty());
}

TYPED_TEST(FolderWalk, AnExcludedFolderIsNeitherCreatedNorEntered) {
  write_file(this->local_root / "src/keep/a.txt", "a");
  write_file(this->local_root / "src/cache/b.txt", "b");
  write_file(this->local_root / "src/cache.txt", "c");  // a file: folder-only mask spares it
  write_file(this->local_root / "src/x.tmp", "t");
  // The slash limits the first mask to folders. The second matches "x.tmp" although it is written
  // in capitals, and the space after the semicolon is not part of it.
  const MaskList masks = parse_masks("cache/; *.TMP");
  auto sent = upload_tree(this->side.transport(), this->local("src"), this->side.path("up"), masks,
                          OverwriteMode::Overwrite, this->log.callback());
  ASSERT_TRUE(sent.ok()) << format_core_error(sent.error());
  EXPECT_TRUE(this->side.exists("up/keep/a.txt"));
  EXPECT_TRUE(this->side.exists("up/cache.txt"));
  EXPECT_FALSE(this->side.exists("up/cache"));
  EXPECT_FALSE(this->side.exists("up/x.tmp"));
  // One byte each from keep/a.txt and cache.txt. A third would mean that an excluded file had been
  // sent.
  EXPECT_EQ(*sent, 2u);

  // Now the mask works on the server's names: "up" holds keep/ and cache.txt, and only the latter
  // may arrive.
  auto got = download_tree(this->side.transport(), this->side.path("up"), this->local("down"), parse_masks("keep/"),
                           OverwriteMode::Overwrite, this->log.callback());
  ASSERT_TRUE(got.ok()) << format_core_error(got.error());
  EXPECT_EQ(local_tree(this->local_root / "down"), (std::set<std::string>{"cache.txt"}));
  // A discarded `if constexpr` branch is not instantiated, so the sshd side needs no `fake`
  // member. The call record shows what the resulting tree cannot: the excluded folder was not even
  // listed.
  if constexpr (TestFixture::kFake) {
    for (const auto& p : this->side.fake.paths_of(FakeTransport::Op::List))
      EXPECT_EQ(p.find("keep"), std::string::npos) << p;
    for (const auto& p : this->side.fake.paths_of(FakeTransport::Op::Mkdir))
      EXPECT_EQ(p.find("cache/"), std::string::npos) << p;
  }
}

// "elsewhere" lies outside the folder being walked, so following the link would bring in files
// that were not asked for. Passing over the folder link is not an error, and the link to a file
// arrives as a regular file with its target's content.
TYPED_TEST(FolderWalk, ARemoteLinkToAFolderIsNotEnteredAndALinkToAFileIsDownloaded) {
  this->side.put_file("elsewhere/secret", "s");
  this->side.put_file("t/real.txt", "r");
  this->side.put_link("t/dirlink", "elsewhere");
  this->side.put_link("t/filelink", "t/real.txt");
  auto got = download_tree(this->side.transport(), this->side.path("t"), this->local("d"), {}, OverwriteMode::Overwrite,
                           this->log.callback());
  ASSERT_TRUE(got.ok()) << format_core_error(got.error());
  EXPECT_EQ(local_tree(this->local_root / "d"), (std::set<std::string>{"real.txt", "filelink"}));
  EXPECT_EQ(read_file(this->local_root / "d/filelink"), "r");
  EXPECT_FALSE(fs::is_symlink(this->local_root / "d/filelink"));
}

TYPED_TEST(FolderWalk, RefusingTheFirstFileStartCancelsBeforeAnyByteMoves) {
  write_file(this->local_root / "src/a", "aaaa");
  write_file(this->local_root / "src/b", "bbbb");
  // Makes the log's callback turn down the first start event. The refusal must end the whole walk,
  // not just skip that file, so "b" has to stay behind as well.
  this->log.refuse_start = 1;
  auto sent = upload_tree(this->side.transport(), this->local("src"), this->side.path("up"), {},
                          OverwriteMode::Overwrite, this->log.callback());
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind(), ErrorKind::Cancelled);
  EXPECT_FALSE(this->side.exists("up/a"));
  EXPECT_FALSE(this->side.exists("up/b"));
  // The refused start is the only line: no progress, no "done" and no start for the second file.
  EXPECT_EQ(this->log.lines.size(), 1u);

  this->side.put_file("down/a", "aaaa");
  this->side.put_file("down/b", "bbbb");
  // A fresh log, because the member one already holds the upload's start line and has used up its
  // refusal.
  EventLog log;
  log.refuse_start = 1;
  auto got = download_tree(this->side.transport(), this->side.path("down"), this->local("d"), {},
                           OverwriteMode::Overwrite, log.callback());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(local_tree(this->local_root / "d").empty());
}

TYPED_TEST(FolderWalk, SkipExistingCountsALocalFolderButNotARemoteFolderAsTheFile) {
  // Download: a local folder named like the remote file counts as the file.
  this->side.put_file("s/f", "abc");
  fs::create_directories(this->local_root / "d/f");
  auto got = download_tree(this->side.transport(), this->side.path("s"), this->local("d"), {},
                           OverwriteMode::SkipExisting, this->log.callback());
  ASSERT_TRUE(got.ok()) << format_core_error(got.error());
  EXPECT_TRUE(this->log.lines.empty());

  // Upload: a remote folder named like the local file does not; the upload is tried and fails.
  write_file(this->local_root / "u/f", "abc");
  this->side.put_dir("r/f");
  auto sent = upload_tree(this->side.transport(), this->local("u"), this->side.path("r"), {},
                          OverwriteMode::SkipExisting, this->log.callback());
  EXPECT_FALSE(sent.ok());
  // The start line shows that the walk got as far as trying the file. Without it, the failure
  // could just as well have come from an earlier step.
  EXPECT_EQ(this->log.starts_only(), std::vector<std::string>{"start up 3 " + this->side.path("r/f")});
}

// The upload does not look through the link to see a folder, so "inner" never reaches the server.
// Sending a folder as though it were a file then fails with an Io error.
TYPED_TEST(FolderWalk, ALocalLinkToAFolderIsUploadedAsAFileAndItsErrorEndsTheWalk) {
  write_file(this->local_root / "target/inner", "i");
  fs::create_directories(this->local_root / "src");
  fs::create_directory_symlink(this->local_root / "target", this->local_root / "src/link");
  auto sent = upload_tree(this->side.transport(), this->local("src"), this->side.path("up"), {},
                          OverwriteMode::Overwrite, this->log.callback());
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind(), ErrorKind::Io);
  EXPECT_FALSE(this->side.exists("up/link/inner"));
}

TYPED_TEST(FolderWalk, UploadsPassOverFifosAndUnfinishedTransfersReportingTheFifo) {
  write_file(this->local_root / "src/a.txt", "abc");
  write_file(this->local_root / "src/.a.txt.wen-part.4242.7", "half a download");
  const std::string fifo = this->local("src/pipe");
  // Nothing here opens the pipe for writing, and a plain open for reading would block until
  // someone did. The walk therefore has to judge the entry by its type before opening it;
  // otherwise this test hangs instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto sent = upload_tree(this->side.transport(), this->local("src"), this->side.path("up"), {},
                          OverwriteMode::Overwrite, this->log.callback());
  ASSERT_TRUE(sent.ok()) << format_core_error(sent.error());
  // Only the 3 bytes of a.txt. The pipe and the unfinished transfer add nothing to the total, and
  // neither turns the result into a failure.
  EXPECT_EQ(*sent, 3u);
  EXPECT_TRUE(this->side.exists("up/a.txt"));
  EXPECT_FALSE(this->side.exists("up/pipe"));
  EXPECT_FALSE(this->side.exists("up/.a.txt.wen-part.4242.7"));
  const auto& lines = this->log.lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "skipped " + fifo + ": not a regular file"), lines.end());
}

// ---- in-memory server only: call records, hostile names, injected failures

class FolderWalkFake : public ::testing::Test {
 protected:
  FakeSide side;
  // Refers to a part of `side`, and members are initialised in the order they are declared, so
  // `side` has to stay above it.
  FakeTransport& fake = side.fake;
  TempDir local_root{"wendrel-walk"};
  EventLog log;
};

// The files are added as z, m/q, a, which is not alphabetical, so sorted output would fail. The
// folder m is walked at its place in the listing, before the "a" that follows it. The start path
// keeps its trailing slash when listed, yet its children are "/data/z", not "/data//z".
TEST_F(FolderWalkFake, ChildPathsNeverDoubleTheSlashAndFollowListingOrder) {
  fake.add_file("/z", "1");
  fake.add_file("/a", "2");
  fake.add_file("/data/z", "3");
  fake.add_dir("/data/m");
  fake.add_file("/data/m/q", "4");
  fake.add_file("/data/a", "5");
  auto got = download_tree(fake, "/data/", (local_root / "d").string(), {}, OverwriteMode::Overwrite, log.callback());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(log.starts_only(),
            (std::vector<std::string>{"start down 1 /data/z", "start down 1 /data/m/q", "start down 1 /data/a"}));
  EXPECT_EQ(fake.paths_of(FakeTransport::Op::List), (std::vector<std::string>{"/data/", "/data/m"}));

  EventLog root_log;
  fake.add_dir("/data/m");  // keep the tree; list "/" itself
  // The masks cut off the folders below the root, leaving the two top-level files. Their paths
  // must read "/z" and "/a", with no second slash after the root.
  auto from_root = download_tree(fake, "/", (local_root / "r").string(), parse_masks("data/;srv/"),
                                 OverwriteMode::Overwrite, root_log.callback());
  ASSERT_TRUE(from_root.ok());
  EXPECT_EQ(root_log.starts_only(), (std::vector<std::string>{"start down 1 /z", "start down 1 /a"}));
}

// A file that fails on its own is named once the rest is copied; a failure
// that says the rest would fail too ends the walk at once.
TEST_F(FolderWalkFake, AFileThatFailsIsNamedOnceTheRestIsCopied) {
  // `downloads` lists the paths the walk tries, including the one that fails: three entries mean
  // it carried on after b, two mean it stopped there.
  struct Case {
    const char* label;
    CoreError error;
    std::vector<std::string> downloads;
    std::string text;
  };
  // Only the first error belongs to the one file, so it is wrapped in a summary that counts and
  // names the entry. A lost connection or a full disk would hit the next file too, and comes back
  // with its own text, unwrapped.
  const Case cases[] = {
      {"its own",
       CoreError::protocol("[SFTP(3)] permission denied"),
       {"/srv/t/a", "/srv/t/b", "/srv/t/c"},
       "protocol error: 1 entry failed: \u201c/srv/t/b\u201d \u2014 [SFTP(3)] permission denied"},
      {"the connection's",
       CoreError::connection("the server closed the connection"),
       {"/srv/t/a", "/srv/t/b"},
       "connection failed: the server closed the connection"},
      {"a full disk", CoreError::io_os(ENOSPC), {"/srv/t/a", "/srv/t/b"}, "io error: " + os_error_text(ENOSPC)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new server for each case, so the record of downloads starts empty and only this case's
    // failure is set.
    FakeTransport fake;
    fake.add_file("/srv/t/a", "a");
    fake.add_file("/srv/t/b", "b");
    fake.add_file("/srv/t/c", "c");
    // The failing file is the middle one: a shows that what was copied earlier stays, and c shows
    // whether the walk went on.
    fake.fail(FakeTransport::Op::Download, "/srv/t/b", c.error);
    const fs::path into = local_root / c.label;
    auto got = download_tree(fake, "/srv/t", into.string(), {}, OverwriteMode::Overwrite, log.callback());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(format_core_error(got.error()), c.text);
    // The kind survives the wrapping, so a caller can still tell errors apart by it after a
    // summary.
    EXPECT_EQ(got.error().kind(), c.error.kind());
    EXPECT_EQ(fake.paths_of(FakeTransport::Op::Download), c.downloads);
    EXPECT_EQ(read_file(into / "a"), "a");
    EXPECT_EQ(fs::exists(into / "c"), c.downloads.size() == 3);
  }
}

// Both skip modes depend on the remote listing to know what already exists. Treating a refused
// listing as an empty folder would overwrite the file there, so the walk returns the listing's
// error unchanged and uploads nothing.
TEST_F(FolderWalkFake, SkipModesFailWhenTheRemoteFolderCannotBeListedInsteadOfOverwriting) {
  write_file(local_root / "src/f", "new");
  fake.add_file("/srv/t/f", "old", T + 1000);
  const CoreError denied = CoreError::protocol("[SFTP(3)] permission denied");
  fake.fail(FakeTransport::Op::List, "/srv/t", denied);
  for (OverwriteMode mode : {OverwriteMode::SkipExisting, OverwriteMode::OnlyNewer}) {
    auto sent = upload_tree(fake, (local_root / "src").string(), "/srv/t", {}, mode, log.callback());
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), denied);
  }
  EXPECT_EQ(fake.count(FakeTransport::Op::Upload), 0u);
  EXPECT_EQ(fake.content("/srv/t/f"), "old");
  // Overwrite needs no listing and goes ahead.
  auto sent = upload_tree(fake, (local_root / "src").string(), "/srv/t", {}, OverwriteMode::Overwrite, log.callback());
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(fake.content("/srv/t/f"), "new");
}

// With equal sizes only the times could justify a copy, and one missing time leaves nothing to
// compare, so the existing file is kept. The known time is set to T + 100 in both halves, so the
// walk cannot be skipping because the source is old.
TEST_F(FolderWalkFake, OnlyNewerSkipsEqualSizesWhenEitherTimeIsUnknown) {
  write_file(local_root / "src/f", "abc");
  set_local_mtime(local_root / "src/f", T + 100);
  fake.add_file("/srv/t/f", "xyz", std::nullopt);
  auto sent = upload_tree(fake, (local_root / "src").string(), "/srv/t", {}, OverwriteMode::OnlyNewer, log.callback());
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(fake.content("/srv/t/f"), "xyz");

  // A local file dated before 1970 has no known time either.
  fake.add_file("/srv/d/g", "abc", T + 100);
  write_file(local_root / "dl/g", "xyz");
  // Taken at face value, -5 would make the server's file far more than two seconds newer and "xyz"
  // would be replaced.
  set_local_mtime(local_root / "dl/g", -5);
  auto got = download_tree(fake, "/srv/d", (local_root / "dl").string(), {}, OverwriteMode::OnlyNewer, log.callback());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(read_file(local_root / "dl/g"), "xyz");
}

TEST_F(FolderWalkFake, NamesFromTheServerCannotReachOutsideTheLocalFolder) {
  // The explicit length of 3 keeps the zero byte in the name. Built from the bare literal, the
  // string would end at "x", which is a perfectly good file name.
  const std::string names[] = {"../evil", "a/b", "", ".", "..", std::string("x\0y", 3), "/abs"};
  for (const std::string& name : names) {
    // A bad name could do harm in two ways: as a file it would be written, as a folder it would be
    // created and then listed. Both have to be refused.
    for (bool as_folder : {false, true}) {
      SCOPED_TRACE("name [" + name + "]" + (as_folder ? " as a folder" : " as a file"));
      FakeTransport server;
      server.add_file("/srv/t/ok", "fine");
      FileEntry hostile;
      hostile.name = name;
      hostile.size = 4;
      hostile.is_dir = as_folder;
      server.add_listing_entry("/srv/t", hostile);

      // The target sits one level below this folder, so a file written through "../evil" would
      // land here, where the tree check sees it.
      TempDir parent("wendrel-hostile");
      const std::string target = (parent / "in").string();
      auto got = download_tree(server, "/srv/t", target, {}, OverwriteMode::Overwrite, log.callback());
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), ErrorKind::Protocol);
      EXPECT_NE(format_core_error(got.error()).find("isn't a valid file name"), std::string::npos);
      // Nothing was created beside the target folder, and nothing went to the bad name.
      EXPECT_EQ(local_tree(parent.path()), (std::set<std::string>{"in", "in/ok"}));
      // The exact call lists show that the bad name is dropped before a request is made for it,
      // and that the good file beside it is still fetched.
      EXPECT_EQ(server.paths_of(FakeTransport::Op::Download), std::vector<std::string>{"/srv/t/ok"});
      EXPECT_EQ(server.paths_of(FakeTransport::Op::List), std::vector<std::string>{"/srv/t"});
    }
  }
}

// The masks are applied before the name is checked: "*.tmp" matches "../evil.tmp", so the entry is
// left out and the walk succeeds. Checking the name first would turn the result into a failure
// over an entry the user had excluded.
TEST_F(FolderWalkFake, AnExcludedHostileNameIsPassedOverLikeAnyExcludedEntry) {
  FileEntry hostile;
  hostile.name = "../evil.tmp";
  fake.add_listing_entry("/srv/t", hostile);
  fake.add_file("/srv/t/ok", "1");
  auto got = download_tree(fake, "/srv/t", (local_root / "in").string(), parse_masks("*.tmp"), OverwriteMode::Overwrite,
                           log.callback());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(local_tree(local_root.path()), (std::set<std::string>{"in", "in/ok"}));
}

}  // namespace
}  // namespace wendrel::test
