// Downloads, uploads, resumes and the server-side copy against a real
// OpenSSH server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "connect/reconnecting_transport.h"
#include "net/tcp_connect.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_transfer_io.h"
#include "ssh/ssh_connect.h"
#include "support/dropbear.h"
#include "support/sftp_fixture.h"
#include "support/tcp_proxy.h"
#include "transport/local_file.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Bytes that differ from block to block, so a misplaced block shows.
std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  // The generator starts from the seed, so the same size and seed give the same bytes again and a
  // test can compare against a second call instead of keeping the content.
  std::uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of a generator modulo 2^32 repeat quickly: its
    // lowest byte has a period of 256, which would make every 524288-byte block look the same and
    // hide a swapped one.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// The returned function keeps a reference to the list, so the list must outlive the transfer. It
// answers true each time, which lets the transfer go on; a false answer cancels it.
ProgressFn recorder(Calls& calls) {
  return [&calls](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  };
}

std::int64_t mtime_of(const std::string& p) {
  // The struct starts zeroed, so a path that stat cannot find shows up as time 0 and fails the
  // comparison instead of giving a random value.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim.tv_sec;
}

void set_mtime(const std::string& p, std::int64_t sec) {
  // The first entry is the access time, the second the modification time. Both are whole seconds,
  // so nothing is lost when mtime_of reads back seconds alone.
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Looks at the names directly in the folder and not in its subfolders. The marker may stand
// anywhere in the name, so the check does not depend on how the rest of a temporary's name is
// built.
bool has_part_file(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".wen-part.") != std::string::npos) return true;
  return false;
}

TEST(SftpTransport, DeclaresWhatItOffersAndTheReconnectingWrapperPassesItOn) {
  SftpFixture fx;
  auto t = fx.connect();
  const TransportFeatures sftp{.chmod = true,
                               .exec = true,
                               .server_copy = true,
                               .resume_download = true,
                               .resume_upload = true,
                               .rename_replaces = false,
                               .ranges = true,
                               .resume_upload_at_offset = true,
                               .byte_names = true};
  EXPECT_EQ(t->features(), sftp);
  // The wrapper takes over the live transport, so t must not be used after this line and its own
  // features are compared before it. The empty config shows that the answer comes from the wrapped
  // transport, not from a new connection.
  ReconnectingTransport wrapped(ConnectConfig{}, std::move(t), nullptr);
  EXPECT_EQ(wrapped.features(), sftp);
}

TEST(SftpDownload, CopiesTheFileInBlocksWithProgressAfterEachAndKeepsItsTime) {
  SftpFixture fx;
  TempDir local;
  // The sizes sit on the edges of the 524288-byte block: nothing, one byte, exactly one block, two
  // blocks and 7 bytes, six blocks and 1 byte.
  const size_t sizes[] = {0, 1, 524288, 1048576 + 7, 3 * 1048576 + 1};
  for (size_t size : sizes) {
    const std::string name = "f" + std::to_string(size);
    fx.put(name, pattern(size, static_cast<unsigned>(size)));
    // Each size gets its own time, for example 1500000288 for 524288 bytes and 1500000583 for
    // 1048583, so a time taken from the wrong file or from the clock is noticed.
    set_mtime(fx.path(name), 1500000000 + static_cast<std::int64_t>(size % 1000));
  }
  auto t = fx.connect();
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size);
    Calls calls;
    auto n = t->download(fx.path(name), (local / name).string(), recorder(calls));
    ASSERT_TRUE(n.ok()) << format_core_error(n.error());
    EXPECT_EQ(*n, size);
    EXPECT_EQ(read_file(local / name), pattern(size, static_cast<unsigned>(size)));
    EXPECT_EQ(mtime_of((local / name).string()), 1500000000 + static_cast<std::int64_t>(size % 1000));
    if (size == 0) {
      EXPECT_TRUE(calls.empty());  // never called before the first block
      continue;
    }
    ASSERT_FALSE(calls.empty());
    // Progress must rise with each call, by one block at most, and end at the full size. Together
    // this rules out a block reported twice, one left out, and a final call that is missing.
    std::uint64_t last = 0;
    for (const auto& [done, total] : calls) {
      EXPECT_GT(done, last);
      EXPECT_LE(done - last, 524288u);
      EXPECT_EQ(total, size);
      last = done;
    }
    EXPECT_EQ(last, size);
  }
}

TEST(SftpDownload, FailuresNameTheirCause) {
  SftpFixture fx;
  TempDir local;
  fx.put("there", "abc");
  auto t = fx.connect();
  // A refusal by the server comes out as a protocol error with the SFTP status, here 2. The local
  // failures further down come out as io errors with the errno, so the two kinds stay
  // distinguishable even when both numbers are 2.
  auto missing = t->download(fx.path("nope"), (local / "x").string(), [](auto, auto) { return true; });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(format_core_error(missing.error()), "protocol error: [SFTP(2)] no such file");
  EXPECT_FALSE(fs::exists(local / "x"));  // nothing created locally

  // The missing parent folders are not created on the way; the download fails with the local error
  // for them.
  auto no_folder = t->download(fx.path("there"), (local / "no/such/x").string(), [](auto, auto) { return true; });
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().kind(), ErrorKind::Io);
  EXPECT_EQ(format_core_error(no_folder.error()), "io error: No such file or directory (os error 2)");

  // A folder in the target's place is refused at once, and stays as it was.
  fs::create_directory(local / "dir");
  auto onto_folder = t->download(fx.path("there"), (local / "dir").string(), [](auto, auto) { return true; });
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(format_core_error(onto_folder.error()), "io error: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(local / "dir"));
  EXPECT_FALSE(has_part_file(local.path()));

  // The transport is still usable afterwards.
  auto ok = t->download_no_progress(fx.path("there"), (local / "y").string());
  ASSERT_TRUE(ok.ok()) << format_core_error(ok.error());
  // The three bytes of "abc": after three failed downloads the same connection still delivers a
  // whole file.
  EXPECT_EQ(*ok, 3u);
}

TEST(SftpDownload, CancelStopsAfterTheBlockAndLeavesNoPartialFile) {
  SftpFixture fx;
  TempDir local;
  fx.put("big", pattern(4 * 1048576));
  fx.put("small", "after");
  auto t = fx.connect();
  // The callback answers true on call 1 (1 < 2) and false on call 2, so the download stops at the
  // second of eight blocks. The count staying at 2 shows that nothing is reported once it has been
  // cancelled.
  int calls = 0;
  auto n =
      t->download(fx.path("big"), (local / "big").string(), [&](std::uint64_t, std::uint64_t) { return ++calls < 2; });
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(format_core_error(n.error()), "cancelled");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists(local / "big"));
  EXPECT_FALSE(has_part_file(local.path()));
  // The reads still in flight are dropped; the next transfer is not confused by them.
  auto next = t->download_no_progress(fx.path("small"), (local / "small").string());
  ASSERT_TRUE(next.ok()) << format_core_error(next.error());
  EXPECT_EQ(read_file(local / "small"), "after");
}

TEST(SftpDownload, AnOverwriteCancelledAnywhereLeavesTheOldFileWhole) {
  SftpFixture fx;
  TempDir local;
  // Six full blocks and 5 more bytes, so seven progress calls in a complete download.
  const std::string fresh = pattern(3 * 1048576 + 5, 9);
  fx.put("new", fresh);
  const std::string target = (local / "doc").string();
  write_file(local / "doc", "the old copy");
  ::chmod(target.c_str(), 0600);
  auto t = fx.connect();
  // 20 cancel points spread over the blocks of the download (7 blocks).
  std::uint32_t seed = 12345;
  for (int round = 0; round < 20; ++round) {
    seed = seed * 1103515245u + 12345u;
    // Gives 1 to 7. With 7 the cancel comes on the last block, when all the content has arrived,
    // and the old file must still stay. The seed is fixed, so every run tries the same points; the
    // first round works out as 54236 % 7 = 0 and stops at call 1.
    const int stop_at = 1 + static_cast<int>((seed >> 16) % 7);
    SCOPED_TRACE(stop_at);
    int calls = 0;
    auto n = t->download(fx.path("new"), target, [&](std::uint64_t, std::uint64_t) { return ++calls < stop_at; });
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(read_file(local / "doc"), "the old copy");
    EXPECT_FALSE(has_part_file(local.path()));
  }
  // Finished, the new content replaces the old and keeps its permissions.
  auto done = t->download_no_progress(fx.path("new"), target);
  ASSERT_TRUE(done.ok()) << format_core_error(done.error());
  EXPECT_EQ(read_file(local / "doc"), fresh);
  // The old file was set to 0600 before the rounds. The new content arrives through a temporary,
  // so without carrying the mode over the finished file would show the temporary's permissions
  // instead.
  EXPECT_EQ(fs::status(local / "doc").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(has_part_file(local.path()));
}

TEST(SftpUpload, AFifoSocketOrFolderAsSourceIsRefusedWithoutWaiting) {
  SftpFixture fx;
  TempDir local;
  const std::string fifo = (local / "fifo").string();
  // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
  // does here. An upload that opened it that way would hang this test rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(local / "folder");
  auto t = fx.connect();
  // /dev/null differs from the other two: it opens and reads without error as an empty file, so it
  // has to be refused for its type and not because a read fails.
  for (const std::string& src : {fifo, (local / "folder").string(), std::string("/dev/null")}) {
    SCOPED_TRACE(src);
    auto n = t->upload(src, fx.path("out"), [](auto, auto) { return true; });
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().kind(), ErrorKind::Io);
    // The refusal must come before anything is created on the server, or an empty file would be
    // left behind.
    EXPECT_FALSE(fs::exists(fx.path("out")));
  }
}

TEST(SftpUpload, AtomicUploadReportsEachBlockAndLeavesOnlyTheTarget) {
  SftpFixture fx;
  TempDir local;
  const std::string content = pattern(1048576);
  write_file(local / "src", content);
  set_mtime((local / "src").string(), 1400000000);
  auto t = fx.connect();
  for (bool target_exists : {false, true}) {
    SCOPED_TRACE(target_exists);
    // Both ways to finish are tried: first with no target, where fs::remove finds nothing to
    // delete and does not throw, then over an old file that has to be replaced.
    if (target_exists) fx.put("dst", "old content");
    else fs::remove(fx.path("dst"));
    Calls calls;
    auto n = t->upload((local / "src").string(), fx.path("dst"), recorder(calls));
    ASSERT_TRUE(n.ok()) << format_core_error(n.error());
    EXPECT_EQ(*n, 1048576u);
    // 1048576 bytes are exactly two blocks, so there are two calls and no extra one for an empty
    // rest. The total is the source's size from the first call on.
    EXPECT_EQ(calls, (Calls{{524288, 1048576}, {1048576, 1048576}}));
    EXPECT_EQ(read_file(fx.path("dst")), content);
    EXPECT_EQ(mtime_of(fx.path("dst")), 1400000000);
    EXPECT_FALSE(has_part_file(fx.dir.path()));
    EXPECT_EQ(fs::directory_iterator(fx.dir.path())->path().filename(), "dst");
  }
}

TEST(SftpUpload, CancelAfterTheFirstBlock) {
  SftpFixture fx;
  TempDir local;
  write_file(local / "src", pattern(2 * 1048576));
  auto t = fx.connect();
  const struct {
    bool atomic;
    const char* expect;  // what the target holds afterwards
  } cases[] = {{true, "old"}, {false, "first block"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atomic);
    fx.put("dst", "old");
    // The callback refuses at its first call, so one block of 524288 bytes has been sent out of
    // 2097152.
    auto n = t->upload((local / "src").string(), fx.path("dst"), [](std::uint64_t, std::uint64_t) { return false; },
                       TransferOptions{.atomic_uploads = c.atomic});
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(format_core_error(n.error()), "cancelled");
    // The atomic upload writes to a temporary, so the cancel leaves the target alone. The direct
    // one writes into the target itself: its old content is already gone and the first block
    // remains there.
    if (c.atomic) EXPECT_EQ(read_file(fx.path("dst")), "old");
    else EXPECT_EQ(read_file(fx.path("dst")), pattern(2 * 1048576).substr(0, 524288));
    EXPECT_FALSE(has_part_file(fx.dir.path()));
  }
}

TEST(SftpUpload, AtomicUploadKeepsTheOldTargetWhenItCannotBeReplaced) {
  SftpFixture fx;
  TempDir local;
  write_file(local / "src", "new content");
  // A sticky folder the user may write in, holding a target owned by root:
  // the user may create the temporary but not move root's file away.
  fs::create_directory(fx.path("sticky"));
  ::chmod(fx.path("sticky").c_str(), 01777);
  // No give_to_test_user follows, neither for the file nor for its folder. Both matter: in a
  // sticky folder a file can be moved by its own owner and also by the folder's owner, so giving
  // away either one would let the upload succeed.
  write_file(fx.path("sticky/dst"), "old content");
  fx.make_dir("dir_target");
  auto t = fx.connect();
  // The second target fails for another reason: a file cannot be renamed over a folder. Both
  // refusals come from the server, hence the protocol error.
  for (const char* target : {"sticky/dst", "dir_target"}) {
    SCOPED_TRACE(target);
    auto n = t->upload((local / "src").string(), fx.path(target), [](auto, auto) { return true; });
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().kind(), ErrorKind::Protocol) << format_core_error(n.error());
  }
  EXPECT_EQ(read_file(fx.path("sticky/dst")), "old content");
  EXPECT_TRUE(fs::is_directory(fx.path("dir_target")));
}

TEST(SftpUpload, TwoAtomicUploadsToOneTargetUseTheirOwnTemporariesAndTheLastRenameWins) {
  SftpFixture fx;
  TempDir local;
  write_file(local / "a", pattern(1048576, 7));
  write_file(local / "b", pattern(1048576, 8));
  fx.put("dst", "old");
  // Two connections are needed because upload b runs inside a progress callback of upload a, while
  // the first connection is in the middle of its transfer.
  auto ta = fx.connect();
  auto tb = fx.connect();
  std::vector<std::string> parts_seen;
  bool b_done = false;
  // The order is fixed by nesting, without threads. The first block of a starts b, which runs to
  // its end and renames its file onto the target; then a sends its second block and renames last.
  auto na = ta->upload((local / "a").string(), fx.path("dst"), [&](std::uint64_t, std::uint64_t) {
    if (b_done) return true;
    // Set before b starts, so the second progress call of a does not start b again.
    b_done = true;
    // While upload a is under way, upload b goes to the same target.
    auto nb = tb->upload((local / "b").string(), fx.path("dst"), [&](std::uint64_t, std::uint64_t) {
      // The folder is read during the first block of b, when both temporaries exist and neither
      // has been renamed. Later calls skip it, so no name is listed twice.
      if (parts_seen.empty())
        for (const auto& e : fs::directory_iterator(fx.dir.path()))
          if (e.path().filename().string().find(".wen-part.") != std::string::npos)
            parts_seen.push_back(e.path().filename().string());
      return true;
    });
    EXPECT_TRUE(nb.ok()) << format_core_error(nb.error());
    return true;
  });
  ASSERT_TRUE(na.ok()) << format_core_error(na.error());
  ASSERT_EQ(parts_seen.size(), 2u);
  EXPECT_NE(parts_seen[0], parts_seen[1]);
  // Seed 7 is the content of a, which renamed last; b had put seed 8 there before it.
  EXPECT_EQ(read_file(fx.path("dst")), pattern(1048576, 7));
  EXPECT_FALSE(has_part_file(fx.dir.path()));
}

TEST(SftpUpload, TimesAreKeptExceptBefore1970AndFailuresNameTheirCause) {
  // Without a temporary the upload opens the target itself, so the errors below belong to the
  // paths as given and any early damage would show in the target.
  const TransferOptions direct{.atomic_uploads = false};
  SftpFixture fx;
  TempDir local;
  write_file(local / "old", "x");
  // One day before the epoch. SFTP version 3 carries times as unsigned 32-bit seconds, so a
  // negative time has no form there and must not be sent.
  set_mtime((local / "old").string(), -86400);
  auto t = fx.connect();
  auto n = t->upload_no_progress((local / "old").string(), fx.path("old"), direct);
  ASSERT_TRUE(n.ok()) << format_core_error(n.error());
  EXPECT_GT(mtime_of(fx.path("old")), 1700000000);  // left at the time of writing

  auto missing = t->upload_no_progress((local / "nope").string(), fx.path("x"), direct);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(format_core_error(missing.error()), "io error: No such file or directory (os error 2)");
  // A local folder is refused before the remote file is touched.
  fx.put("keep", "kept");
  fs::create_directory(local / "folder");
  auto folder = t->upload_no_progress((local / "folder").string(), fx.path("keep"), direct);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(format_core_error(folder.error()), "io error: Is a directory (os error 21)");
  EXPECT_EQ(read_file(fx.path("keep")), "kept");
  // The same "no such file" as for the missing source above, but reported by the server: here the
  // local file is fine and the remote folder is missing.
  auto no_folder = t->upload_no_progress((local / "old").string(), fx.path("no/such/x"), direct);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(format_core_error(no_folder.error()), "protocol error: [SFTP(2)] no such file");
}

TEST(SftpResume, DownloadContinuesAtTheLocalLength) {
  SftpFixture fx;
  TempDir local;
  const std::string content = pattern(250);
  fx.put("r", content);
  set_mtime(fx.path("r"), 1300000000);
  auto t = fx.connect();
  // With 100 bytes present the other 150 come as one block, and progress counts from the start of
  // the file, so it reports 250 of 250 and not 150. With all 250 present no block is read and no
  // call is made, yet the partial file must still move into place. With 300 the reading starts
  // over.
  const struct {
    size_t have;
    std::uint64_t result;
    Calls calls;
  } cases[] = {{100, 250, {{250, 250}}}, {0, 250, {{250, 250}}}, {250, 250, {}}, {300, 250, {{250, 250}}}};
  // What a resume continues is the partial file kept beside the target (an
  // old file at the target is never continued); one longer than the remote
  // file is no part of it and is read again from the start.
  const std::string partial = LocalDownload::partial_name((local / "r").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.have);
    const std::string have = c.have <= 250 ? content.substr(0, c.have) : content + std::string(50, 'z');
    // Rewritten in every round: if its 12 bytes were taken as a beginning, the result would start
    // with them and the content check would fail.
    write_file(local / "r", "the old file");
    // Zero stands for no partial file at all rather than an empty one. The previous round has
    // checked that its own is gone, so nothing is left over here.
    if (c.have > 0) write_file(partial, have);
    Calls calls;
    // The offset 9999 matches none of the cases and lies past the end of the 250-byte file. The
    // expected results hold only if the length of the partial file decides where to go on.
    auto n = t->resume_download(fx.path("r"), (local / "r").string(), 9999, recorder(calls));
    ASSERT_TRUE(n.ok()) << format_core_error(n.error());
    EXPECT_EQ(*n, c.result);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(read_file(local / "r"), content);
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_EQ(mtime_of((local / "r").string()), 1300000000);
  }
}

TEST(SftpResume, UploadContinuesAtTheRemoteLength) {
  SftpFixture fx;
  TempDir local;
  const std::string content = pattern(600000);
  write_file(local / "u", content);
  auto t = fx.connect();

  // With nothing on the server to continue, a resumed upload fails; it does not turn into a fresh
  // one.
  auto missing = t->resume_upload((local / "u").string(), fx.path("u"), [](auto, auto) { return true; });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(format_core_error(missing.error()), "protocol error: [SFTP(2)] no such file");

  // Blocks are counted from the resume point, not from the start of the file: with 100 bytes
  // there, the first ends at 100 + 524288 = 524388 and the second carries the remaining 75612. A
  // complete remote file causes no call.
  const struct {
    size_t have;
    Calls calls;
  } cases[] = {{100, {{524388, 600000}, {600000, 600000}}}, {0, {{524288, 600000}, {600000, 600000}}}, {600000, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.have);
    // An upload is continued in the target itself, unlike a download, which continues a partial
    // file beside it. The result counts the whole file, so it is 600000 in each case.
    fx.put("u", content.substr(0, c.have));
    Calls calls;
    auto n = t->resume_upload((local / "u").string(), fx.path("u"), recorder(calls));
    ASSERT_TRUE(n.ok()) << format_core_error(n.error());
    EXPECT_EQ(*n, 600000u);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(read_file(fx.path("u")), content);
  }
}

TEST(SftpCopy, CopiesOnTheServerAndRefusesToCopyAFileOntoItself) {
  SftpFixture fx;
  const std::string content = pattern(1048576 + 3);
  fx.put("src", content);
  fs::create_symlink(fx.path("src"), fx.path("alias"));
  give_to_test_user(fx.path("alias"));
  auto t = fx.connect();
  auto n = t->copy(fx.path("src"), fx.path("dst"));
  ASSERT_TRUE(n.ok()) << format_core_error(n.error());
  EXPECT_EQ(*n, content.size());
  EXPECT_EQ(read_file(fx.path("dst")), content);

  // Three spellings of one file: the same path, a symbolic link to it, and a path with a "." in
  // it. Comparing the strings would catch just the first, so the paths have to be compared after
  // the server has resolved them.
  for (const std::string& to : {fx.path("src"), fx.path("alias"), fx.dir.str() + "/./src"}) {
    SCOPED_TRACE(to);
    auto self = t->copy(fx.path("src"), to);
    ASSERT_FALSE(self.ok());
    EXPECT_EQ(self.error().kind(), ErrorKind::Protocol);
    EXPECT_NE(format_core_error(self.error()).find("onto itself"), std::string::npos);
    EXPECT_EQ(read_file(fx.path("src")), content);
  }
  auto missing = t->copy(fx.path("nope"), fx.path("dst2"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(format_core_error(missing.error()), "protocol error: [SFTP(2)] no such file");
}

TEST(SftpCopy, NeverReplacesAnExistingNameAndLeavesOnlyTheFinishedCopy) {
  SftpFixture fx;
  fx.put("src", pattern(300000, 7));
  fx.put("taken", "mine");
  auto t = fx.connect();
  auto onto = t->copy(fx.path("src"), fx.path("taken"));
  ASSERT_FALSE(onto.ok());
  EXPECT_EQ(format_core_error(onto.error()),
            "protocol error: cannot copy onto " + fx.path("taken") + ": it already exists");
  EXPECT_EQ(read_file(fx.path("taken")), "mine");

  auto fresh = t->copy(fx.path("src"), fx.path("fresh"));
  ASSERT_TRUE(fresh.ok()) << format_core_error(fresh.error());
  EXPECT_EQ(read_file(fx.path("fresh")), pattern(300000, 7));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fx.dir.path())) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  // The full list also shows that neither the refused copy nor the finished one left a temporary.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fresh", "src", "taken"}));
}

// A reader that stops early (the viewer past its limit) closes the file with
// the answers to its read-ahead still on the way. The close waits for them
// as long as they keep coming, however long that takes in all, and frees the
// handle; the channel goes on working.
TEST(SftpHandle, ACloseBehindReadsInFlightWaitsWhileTheyArrive) {
  SftpFixture fx;
  fx.put("big", pattern(2u << 20));
  TcpProxy proxy(fx.sshd.host(), fx.sshd.port());
  // The server's answers pass at about 500 kB/s: draining what is in flight
  // takes longer than the release wait's silence.
  proxy.set_filters([] {
    TcpProxy::Filters f;
    // Holds each chunk for 2 microseconds per byte: 16384 bytes wait about 33 ms, which makes
    // 500000 bytes a second.
    f.down = [](std::string chunk) {
      std::this_thread::sleep_for(std::chrono::microseconds(2 * chunk.size()));
      return chunk;
    };
    return f;
  });
  // The connection is built by hand because the test needs the bare channel and file handle, not a
  // transport. Each step takes over the result of the one before, from socket to session to
  // channel.
  const ConnectConfig c = fx.config(proxy.port());
  auto sock = tcp_connect(c.host, c.port);
  ASSERT_TRUE(sock.ok()) << format_core_error(sock.error());
  auto session = ssh_open_session(std::move(sock).value(), c.host, c.port, c.user, c.credential, c.trust);
  ASSERT_TRUE(session.ok()) << format_core_error(session.error());
  auto channel = SftpChannel::start(std::move(session).value());
  ASSERT_TRUE(channel.ok()) << format_core_error(channel.error());

  auto file = sftp_open(*channel, fx.path("big"), LIBSSH2_FXF_READ, 0);
  ASSERT_TRUE(file.ok()) << format_core_error(file.error());
  std::string buf(2u << 20, '\0');
  RemoteReader reader(*file);
  // A single read that asks for the whole 2 MiB puts requests in flight; what it returns is not
  // followed by a second read, so the other answers are still coming when the file is closed.
  auto got = reader.read(buf.data(), buf.size());
  ASSERT_TRUE(got.ok()) << format_core_error(got.error());
  const auto started = std::chrono::steady_clock::now();
  // Zero means that the server confirmed the close. Taking longer than kReleaseWait and still
  // succeeding shows that this limit applies to silence between answers and not to the whole
  // drain.
  EXPECT_EQ(file->close(), 0);
  EXPECT_GT(std::chrono::steady_clock::now() - started, SftpChannel::kReleaseWait)
      << "the reads in flight drained too soon to show the wait";

  // Opening the file again on the same channel works only if the late answers were consumed and
  // not mistaken for the reply to this request.
  auto again = sftp_open(*channel, fx.path("big"), LIBSSH2_FXF_READ, 0);
  EXPECT_TRUE(again.ok()) << format_core_error(again.error());
}

TEST(SftpTransfers, ManyRequestsInFlightOnASlowLinkStillArriveWholeAndInOrder) {
  SftpFixture fx;
  TempDir local;
  // 24 full blocks and 12345 bytes, so many requests overlap during the delay and the last one is
  // short.
  const std::string content = pattern(12 * 1048576 + 12345, 3);
  fx.put("down", content);
  write_file(local / "up", content);
  TcpProxy proxy(fx.sshd.host(), fx.sshd.port());
  proxy.set_delay_ms(5);
  auto t = fx.connect(proxy.port());
  auto d = t->download_no_progress(fx.path("down"), (local / "down").string());
  ASSERT_TRUE(d.ok()) << format_core_error(d.error());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 12 MB each, as
  // EXPECT_EQ would.
  EXPECT_TRUE(read_file(local / "down") == content);
  auto u = t->upload_no_progress((local / "up").string(), fx.path("up"));
  ASSERT_TRUE(u.ok()) << format_core_error(u.error());
  EXPECT_TRUE(read_file(fx.path("up")) == content);
  // Copies the file that the upload has just made, so all three kinds of transfer run one after
  // another over the same connection.
  auto c = t->copy(fx.path("up"), fx.path("copied"));
  ASSERT_TRUE(c.ok()) << format_core_error(c.error());
  EXPECT_TRUE(read_file(fx.path("copied")) == content);
}

// A copy on the server reads one file and writes the other over the same
// SFTP channel. A server with a small channel window (Dropbear's) cuts nearly
// every write at the window's edge, the rest following on the next write
// call; a read request sent in between would land inside the write and
// break the stream.
TEST(SftpTransfers, ACopyOnAServerWithASmallWindowArrivesWhole) {
  TempHome home;
  Dropbear server;
  UserDir dir;
  const std::string content = pattern(6 * 1048576 + 777, 5);
  const std::string from = (dir.path() / "src").string();
  const std::string to = (dir.path() / "copied").string();
  write_file(from, content);
  // The session logs in as the test user, who must be able to read the source for the copy.
  give_to_test_user(from);
  auto sock = tcp_connect(server.host(), server.port());
  ASSERT_TRUE(sock.ok()) << format_core_error(sock.error());
  auto session = ssh_open_session(std::move(sock).value(), server.host(), server.port(), test_user().name,
                                  credential::Password{test_user().password}, trust::AcceptAndStore{});
  ASSERT_TRUE(session.ok()) << format_core_error(session.error()) << "\n" << server.log();
  auto t = SftpTransport::start(std::move(session).value());
  ASSERT_TRUE(t.ok()) << format_core_error(t.error());
  // A broken stream shows as silence; it need not be waited on for a minute.
  (*t)->set_stall_limit(std::chrono::seconds(10));
  auto n = (*t)->copy(from, to);
  ASSERT_TRUE(n.ok()) << format_core_error(n.error());
  // The count and the content are checked separately: a request that landed inside a write could
  // spoil the bytes while the length still came out right.
  EXPECT_EQ(*n, content.size());
  EXPECT_TRUE(read_file(to) == content);
  // The channel is still in step after the copy.
  EXPECT_TRUE((*t)->list(dir.path().string()).ok());
}

}  // namespace
}  // namespace wendrel::test
