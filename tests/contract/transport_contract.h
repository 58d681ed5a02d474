#pragma once
// The transport contract: the cases every back end must pass the same way.
// A back end's program includes this file once and instantiates the suite
// with its ContractBackend (see the *_test.cpp files beside it). What a
// back end cannot do it says in its features(); there the case expects the
// fixed not-implemented text instead.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "contract/contract_backend.h"
#include "ops/file_transfer.h"
#include "ops/tree_size.h"
#include "ops/walkers.h"
#include "support/ftp_fake.h"
#include "support/hostile_names.h"
#include "support/temp_dir.h"
#include "transport/local_file.h"

namespace wendrel::test::contract {

namespace fs = std::filesystem;
using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Bytes that differ from block to block, so a misplaced block shows.
inline std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

inline ProgressFn recorder(Calls& calls) {
  return [&calls](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  };
}

inline std::int64_t local_mtime(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

inline void set_local_mtime(const fs::path& p, std::int64_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

inline std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline std::string err_text(const CoreError& e) { return format_core_error(e); }

// The progress calls of one whole transfer of size bytes: every total is the
// size, done grows and never passes it, and the last call reaches it.
inline void expect_sound_progress(const Calls& calls, std::uint64_t size) {
  std::uint64_t last = 0;
  for (const auto& [done, total] : calls) {
    EXPECT_EQ(total, size);
    EXPECT_LE(done, size);
    EXPECT_GE(done, last);
    last = done;
  }
  if (size > 0) {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, size);
  }
}

class TransportContract : public ::testing::TestWithParam<const ContractBackend*> {
 protected:
  void SetUp() override {
    // A case this back end is known to fail is skipped with its reason.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto fault = GetParam()->known_faults.find(test.substr(0, test.find('/')));
    if (fault != GetParam()->known_faults.end()) GTEST_SKIP() << fault->second;
    case_ = GetParam()->open();
    ASSERT_NE(case_.transport, nullptr);
  }

  // What the connected back end says it can do, asked as the program asks.
  TransportFeatures features() { return t().features(); }
  const ProtocolShape& shape() const { return GetParam()->shape; }
  Transport& t() { return *case_.transport; }
  std::string remote(const std::string& rel) const { return case_.folder + "/" + rel; }
  std::string local(const std::string& rel) const { return (local_ / rel).string(); }

  // Puts bytes on the server through the transport.
  void put(const std::string& rel, const std::string& bytes) {
    write_file(local_ / ".put", bytes);
    auto r = t().upload_no_progress(local(".put"), remote(rel));
    ASSERT_TRUE(r.ok()) << rel << ": " << err_text(r.error());
  }
  // The remote file's bytes, read back through the transport.
  std::string fetch(const std::string& rel) {
    auto r = t().download_no_progress(remote(rel), local(".fetch"));
    EXPECT_TRUE(r.ok()) << rel << ": " << err_text(r.error());
    return read_file(local_ / ".fetch");
  }
  std::map<std::string, FileEntry> listing(const std::string& path) {
    std::map<std::string, FileEntry> out;
    auto r = t().list(path);
    EXPECT_TRUE(r.ok()) << path << ": " << err_text(r.error());
    if (r.ok())
      for (const auto& e : *r) out[e.name] = e;
    return out;
  }
  std::vector<std::string> names(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& [name, e] : listing(path)) out.push_back(name);
    return out;
  }

  Watchdog watchdog_{60};
  TempDir local_{"wendrel-contract"};
  ContractCase case_;
};

TEST_P(TransportContract, ListingShowsEachEntryOnceWithItsKindAndSize) {
  put("a.txt", "alpha");
  put("empty", "");
  ASSERT_TRUE(t().mkdir(remote("sub")).ok());
  put("sub/inner.bin", pattern(3000, 1));

  auto entries = t().list(case_.folder);
  ASSERT_TRUE(entries.ok()) << err_text(entries.error());
  std::vector<std::string> seen;
  for (const auto& e : *entries) seen.push_back(e.name);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "empty", "sub"})) << "no \".\" or \"..\", no duplicates";

  auto by_name = listing(case_.folder);
  EXPECT_FALSE(by_name["a.txt"].is_dir);
  EXPECT_EQ(by_name["a.txt"].size, 5u);
  EXPECT_TRUE(by_name["a.txt"].mtime.has_value());
  EXPECT_FALSE(by_name["empty"].is_dir);
  EXPECT_EQ(by_name["empty"].size, 0u);
  EXPECT_TRUE(by_name["sub"].is_dir);
  EXPECT_FALSE(by_name["sub"].is_symlink);

  auto sub = listing(remote("sub"));
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub["inner.bin"].size, 3000u);
  // A trailing "/" names the same folder.
  EXPECT_EQ(names(remote("sub") + "/"), std::vector<std::string>{"inner.bin"});
}

TEST_P(TransportContract, TransfersBothWaysAreByteIdenticalWithProgress) {
  // Empty, one byte, past one 512 KiB block, and past one 8 MiB S3 part.
  const std::size_t sizes[] = {0, 1, 524288 + 7, (8u << 20) + 3};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size);
    const std::string bytes = pattern(size, static_cast<unsigned>(size));
    write_file(local_ / name, bytes);
    Calls up;
    auto sent = t().upload(local(name), remote(name), recorder(up));
    ASSERT_TRUE(sent.ok()) << err_text(sent.error());
    EXPECT_EQ(*sent, size);
    expect_sound_progress(up, size);
    if (size > (8u << 20)) {
      EXPECT_GE(up.size(), 2u) << "progress during the transfer, not only at its end";
    }

    EXPECT_EQ(listing(case_.folder)[name].size, size);

    Calls down;
    auto got = t().download(remote(name), local(name + ".back"), recorder(down));
    ASSERT_TRUE(got.ok()) << err_text(got.error());
    EXPECT_EQ(*got, size);
    expect_sound_progress(down, size);
    EXPECT_TRUE(read_file(local_ / (name + ".back")) == bytes) << "downloaded bytes differ";
  }
}

TEST_P(TransportContract, TimesAreKeptWhereTheProtocolKeepsThem) {
  constexpr std::int64_t kLocalTime = 1'600'000'000;
  constexpr std::int64_t kRemoteTime = 1'500'000'000;
  write_file(local_ / "dated.txt", "dated content");
  set_local_mtime(local_ / "dated.txt", kLocalTime);
  const std::int64_t before = now_seconds();
  ASSERT_TRUE(t().upload_no_progress(local("dated.txt"), remote("dated.txt")).ok());
  auto up = listing(case_.folder)["dated.txt"];
  ASSERT_TRUE(up.mtime.has_value());
  if (shape().upload_keeps_time) {
    EXPECT_EQ(*up.mtime, kLocalTime);
  } else {
    // The server's own time of writing (a listing may show only the minute).
    EXPECT_GE(*up.mtime, before - 120);
    EXPECT_LE(*up.mtime, now_seconds() + 120);
  }

  if (!case_.set_remote_mtime) {
    // Nothing to date the remote file with: a download that keeps no time
    // leaves the local file with the time it was written.
    ASSERT_FALSE(shape().download_keeps_time);
    ASSERT_TRUE(t().download_no_progress(remote("dated.txt"), local("back.txt")).ok());
    EXPECT_GE(local_mtime(local_ / "back.txt"), before - 2);
    return;
  }
  case_.set_remote_mtime(remote("dated.txt"), kRemoteTime);
  auto listed = listing(case_.folder)["dated.txt"];
  ASSERT_TRUE(listed.mtime.has_value());
  // A listing of an old file may show only its day.
  EXPECT_LE(*listed.mtime, kRemoteTime);
  EXPECT_GT(*listed.mtime, kRemoteTime - 86400);

  ASSERT_TRUE(t().download_no_progress(remote("dated.txt"), local("back.txt")).ok());
  if (shape().download_keeps_time) {
    EXPECT_EQ(local_mtime(local_ / "back.txt"), kRemoteTime);
  } else {
    EXPECT_GE(local_mtime(local_ / "back.txt"), before - 2) << "the local file keeps the time it was written";
  }
}

TEST_P(TransportContract, CancelledTransfersFailAsCancelledAndLeaveTheOldFilesWhole) {
  const std::string big = pattern((9u << 20) + 1, 7);
  put("target.bin", "old remote content");
  write_file(local_ / "big.bin", big);
  auto up = t().upload(local("big.bin"), remote("target.bin"), [](auto, auto) { return false; });
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().kind(), ErrorKind::Cancelled) << err_text(up.error());
  EXPECT_TRUE(t().keepalive().ok());
  auto after = names(case_.folder);
  EXPECT_EQ(after, std::vector<std::string>{"target.bin"}) << "no temporary is left behind";
  EXPECT_TRUE(fetch("target.bin") == "old remote content") << "the old target is kept whole";

  put("big.bin", big);
  auto down = t().download(remote("big.bin"), local("partial.bin"), [](auto, auto) { return false; });
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().kind(), ErrorKind::Cancelled) << err_text(down.error());
  EXPECT_TRUE(t().keepalive().ok());
  EXPECT_TRUE(fetch("big.bin") == big) << "the connection still carries a whole transfer";
}

TEST_P(TransportContract, ResumeDownloadContinuesAtTheLocalLength) {
  const std::string whole = pattern(700 * 1024 + 3, 2);
  put("whole.bin", whole);
  write_file(local_ / "part.bin", whole.substr(0, 123457));
  Calls calls;
  auto r = t().resume_download(remote("whole.bin"), local("part.bin"), 1, recorder(calls));
  if (!features().resume_download) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CoreError::not_implemented(kResumeUnsupported));
    EXPECT_EQ(read_file(local_ / "part.bin"), whole.substr(0, 123457)) << "the partial file is left alone";
    return;
  }
  ASSERT_TRUE(r.ok()) << err_text(r.error());
  EXPECT_EQ(*r, whole.size());
  EXPECT_TRUE(read_file(local_ / "part.bin") == whole) << "resumed bytes differ";
  ASSERT_FALSE(calls.empty());
  EXPECT_GT(calls.front().first, 123457u) << "done counts from the local length";
  expect_sound_progress(calls, whole.size());

  // A missing local file resumes from nothing.
  r = t().resume_download(remote("whole.bin"), local("fresh.bin"), 0, [](auto, auto) { return true; });
  ASSERT_TRUE(r.ok()) << err_text(r.error());
  EXPECT_TRUE(read_file(local_ / "fresh.bin") == whole);
}

TEST_P(TransportContract, ResumeUploadContinuesAtTheRemoteLength) {
  const std::string whole = pattern(700 * 1024 + 5, 3);
  write_file(local_ / "whole.bin", whole);
  put("part.bin", whole.substr(0, 123457));
  Calls calls;
  auto r = t().resume_upload(local("whole.bin"), remote("part.bin"), recorder(calls));
  if (!features().resume_upload) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CoreError::not_implemented(kResumeUploadUnsupported));
    EXPECT_EQ(fetch("part.bin"), whole.substr(0, 123457)) << "the partial remote file is left alone";
    return;
  }
  ASSERT_TRUE(r.ok()) << err_text(r.error());
  EXPECT_EQ(*r, whole.size());
  EXPECT_TRUE(fetch("part.bin") == whole) << "resumed bytes differ";
  ASSERT_FALSE(calls.empty());
  EXPECT_GT(calls.front().first, 123457u) << "done counts from the remote length";
  expect_sound_progress(calls, whole.size());

  // The remote file already whole: nothing is sent.
  r = t().resume_upload(local("whole.bin"), remote("part.bin"), [](auto, auto) { return true; });
  ASSERT_TRUE(r.ok()) << err_text(r.error());
  EXPECT_EQ(*r, whole.size());
  EXPECT_TRUE(fetch("part.bin") == whole);
}

TEST_P(TransportContract, ResumeUploadWithNothingOnTheServerSendsTheWholeFile) {
  const std::string whole = pattern(300 * 1024 + 1, 4);
  write_file(local_ / "whole.bin", whole);
  auto r = t().resume_upload(local("whole.bin"), remote("fresh.bin"), [](auto, auto) { return true; });
  if (!features().resume_upload) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CoreError::not_implemented(kResumeUploadUnsupported));
    EXPECT_TRUE(names(case_.folder).empty());
    return;
  }
  ASSERT_TRUE(r.ok()) << err_text(r.error());
  EXPECT_EQ(*r, whole.size());
  EXPECT_TRUE(fetch("fresh.bin") == whole);
}

TEST_P(TransportContract, FolderAndFileOperationsChangeTheServer) {
  put("a.txt", "alpha");
  ASSERT_TRUE(t().mkdir(remote("d")).ok());
  EXPECT_TRUE(listing(case_.folder)["d"].is_dir);

  auto mv = t().rename(remote("a.txt"), remote("d/b.txt"));
  ASSERT_TRUE(mv.ok()) << err_text(mv.error());
  EXPECT_EQ(names(case_.folder), std::vector<std::string>{"d"});
  EXPECT_EQ(listing(remote("d"))["b.txt"].size, 5u);
  EXPECT_EQ(fetch("d/b.txt"), "alpha");

  auto ch = t().chmod(remote("d/b.txt"), 0640);
  if (features().chmod) {
    ASSERT_TRUE(ch.ok()) << err_text(ch.error());
    if (shape().listing_shows_perms) {
      EXPECT_EQ(listing(remote("d"))["b.txt"].perms, "rw-r-----");
    }
  } else {
    ASSERT_FALSE(ch.ok());
    EXPECT_EQ(ch.error(), CoreError::not_implemented(kChmodUnsupported));
  }

  if (shape().real_folders) {
    auto not_empty = t().remove_dir(remote("d"));
    ASSERT_FALSE(not_empty.ok()) << "a folder with a file in it stays";
    EXPECT_EQ(not_empty.error().kind(), ErrorKind::Protocol);
    EXPECT_EQ(fetch("d/b.txt"), "alpha");
    auto again = t().mkdir(remote("d"));
    ASSERT_FALSE(again.ok()) << "an existing folder is not made twice";
    EXPECT_EQ(again.error().kind(), ErrorKind::Protocol);
    auto moved = t().rename(remote("d"), remote("e"));
    ASSERT_TRUE(moved.ok()) << err_text(moved.error());
    EXPECT_EQ(names(case_.folder), std::vector<std::string>{"e"});
    EXPECT_EQ(fetch("e/b.txt"), "alpha");
  } else {
    // Without folders: mkdir of an existing one is no error, and a folder
    // is a prefix, not an object that rename could move.
    EXPECT_TRUE(t().mkdir(remote("d")).ok());
    EXPECT_FALSE(t().rename(remote("d"), remote("e")).ok());
    ASSERT_TRUE(t().rename(remote("d/b.txt"), remote("e/b.txt")).ok());
    ASSERT_TRUE(t().remove_dir(remote("d")).ok());
  }

  ASSERT_TRUE(t().remove_file(remote("e/b.txt")).ok());
  EXPECT_TRUE(names(remote("e")).empty());
  if (shape().real_folders) {
    ASSERT_TRUE(t().remove_dir(remote("e")).ok());
  }
  EXPECT_TRUE(names(case_.folder).empty());
  EXPECT_TRUE(t().keepalive().ok());
}

TEST_P(TransportContract, ServerSideCopyAndCommandsOrTheirFixedTexts) {
  put("a.txt", "alpha");
  auto cp = t().copy(remote("a.txt"), remote("b.txt"));
  if (features().server_copy) {
    ASSERT_TRUE(cp.ok()) << err_text(cp.error());
    EXPECT_EQ(*cp, 5u);
    EXPECT_EQ(fetch("b.txt"), "alpha");
    EXPECT_EQ(fetch("a.txt"), "alpha");
  } else {
    ASSERT_FALSE(cp.ok());
    EXPECT_EQ(cp.error(), CoreError::not_implemented(kCopyUnsupported));
    EXPECT_EQ(names(case_.folder), std::vector<std::string>{"a.txt"});
  }

  auto ex = t().exec("echo contract; echo oops >&2; exit 3");
  if (features().exec) {
    ASSERT_TRUE(ex.ok()) << err_text(ex.error());
    EXPECT_EQ(ex->exit_code, 3);
    EXPECT_EQ(ex->stdout_text, "contract\n");
    EXPECT_EQ(ex->stderr_text, "oops\n");
  } else {
    ASSERT_FALSE(ex.ok());
    EXPECT_EQ(ex.error(), CoreError::not_implemented(kExecUnsupported));
  }
  EXPECT_TRUE(t().keepalive().ok());
}

TEST_P(TransportContract, RenameOntoAnExistingFileReplacesIt) {
  put("new.txt", "new content");
  put("old.txt", "old content");
  auto mv = t().rename(remote("new.txt"), remote("old.txt"));
  ASSERT_TRUE(mv.ok()) << err_text(mv.error());
  EXPECT_EQ(names(case_.folder), std::vector<std::string>{"old.txt"});
  EXPECT_EQ(fetch("old.txt"), "new content");
}

TEST_P(TransportContract, MissingPathsFailWithTheProtocolKindAndChangeNothing) {
  write_file(local_ / "keep.txt", "precious local content");
  put("present.txt", "present");

  auto down = t().download(remote("missing.bin"), local("keep.txt"), [](auto, auto) { return true; });
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().kind(), ErrorKind::Protocol) << err_text(down.error());
  EXPECT_EQ(down.error().reason(), ErrorReason::NotFound) << err_text(down.error());

  auto mv = t().rename(remote("missing.bin"), remote("present.txt"));
  ASSERT_FALSE(mv.ok());
  EXPECT_EQ(mv.error().kind(), ErrorKind::Protocol) << err_text(mv.error());
  EXPECT_EQ(mv.error().reason(), shape().missing_rename_reason) << err_text(mv.error());
  EXPECT_EQ(fetch("present.txt"), "present") << "a failed rename leaves its target alone";

  auto no_folder = t().download(remote("present.txt"), local("no-such-folder/x.txt"), [](auto, auto) { return true; });
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().kind(), ErrorKind::Io) << err_text(no_folder.error());
  EXPECT_EQ(no_folder.error().reason(), ErrorReason::NotFound) << err_text(no_folder.error());

  auto no_local = t().upload(local("no-such-local"), remote("x.txt"), [](auto, auto) { return true; });
  ASSERT_FALSE(no_local.ok());
  EXPECT_EQ(no_local.error().kind(), ErrorKind::Io) << err_text(no_local.error());

  // Each operation, and whether every protocol can say the path is missing
  // (FTP answers a file it cannot create in a missing folder 553, as it
  // answers a refused name).
  struct Op {
    const char* what;
    std::function<Status()> run;
    bool says_not_found;
  };
  const std::vector<Op> folder_ops = {
      {"remove_file", [&] { return t().remove_file(remote("missing.bin")); }, true},
      {"remove_dir", [&] { return t().remove_dir(remote("missing")); }, true},
      {"mkdir under a missing folder", [&] { return t().mkdir(remote("missing/sub")); }, true},
      {"upload into a missing folder",
       [&]() -> Status {
         auto r = t().upload_no_progress(local("keep.txt"), remote("missing/x.txt"));
         if (!r.ok()) return r.error();
         return {};
       },
       false},
  };
  for (const auto& op : folder_ops) {
    SCOPED_TRACE(op.what);
    auto r = op.run();
    if (shape().real_folders) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), ErrorKind::Protocol) << err_text(r.error());
      if (op.says_not_found) {
        EXPECT_EQ(r.error().reason(), ErrorReason::NotFound) << err_text(r.error());
      }
    } else {
      EXPECT_TRUE(r.ok()) << "a key needs no folder: " << err_text(r.error());
    }
  }
  EXPECT_TRUE(t().keepalive().ok()) << "errors leave the connection in step";
  if (shape().real_folders) {
    EXPECT_EQ(names(case_.folder), std::vector<std::string>{"present.txt"});
  }
  EXPECT_EQ(fetch("present.txt"), "present");
  EXPECT_EQ(read_file(local_ / "keep.txt"), "precious local content")
      << "a download the server refused leaves the local file whole";
}

TEST_P(TransportContract, TheLoginFolderIsAnAbsoluteFolderThatStaysPut) {
  auto home = t().login_folder();
  ASSERT_TRUE(home.ok()) << err_text(home.error());
  ASSERT_FALSE(home->empty());
  EXPECT_EQ(home->front(), '/') << *home;
  EXPECT_TRUE(t().list(*home).ok()) << "the login folder lists";
  // Listing elsewhere (a working-folder change on FTP) does not move it.
  put("f.txt", "x");
  ASSERT_TRUE(t().list(case_.folder).ok());
  (void)t().list(remote("missing"));
  auto again = t().login_folder();
  ASSERT_TRUE(again.ok()) << err_text(again.error());
  EXPECT_EQ(*again, *home);
}

TEST_P(TransportContract, ListingAMissingFolderFails) {
  auto r = t().list(remote("missing"));
  if (!shape().real_folders) {
    ASSERT_TRUE(r.ok()) << "an unused prefix lists as empty: " << err_text(r.error());
    EXPECT_TRUE(r->empty());
    return;
  }
  ASSERT_FALSE(r.ok()) << "a missing folder must not look empty";
  EXPECT_EQ(r.error().kind(), ErrorKind::Protocol) << err_text(r.error());
  EXPECT_EQ(r.error().reason(), ErrorReason::NotFound) << err_text(r.error());
  auto size = remote_dir_size(t(), remote("missing"));
  ASSERT_FALSE(size.ok()) << "a missing folder has no size";
  EXPECT_EQ(size.error().reason(), ErrorReason::NotFound) << err_text(size.error());
  EXPECT_TRUE(t().keepalive().ok());
}

TEST_P(TransportContract, AFolderSizeWalkCountsARefusedSubFolderAsEmpty) {
  if (!case_.refuse_listing) GTEST_SKIP() << "the rig has no way to refuse a folder on this server";
  for (const char* folder : {"tree", "tree/sub", "tree/locked"}) ASSERT_TRUE(t().mkdir(remote(folder)).ok()) << folder;
  put("tree/a.bin", "12345");
  put("tree/sub/b.bin", "1234567");
  put("tree/locked/c.bin", std::string(100, 'c'));
  case_.refuse_listing(remote("tree/locked"));
  auto size = remote_dir_size(t(), remote("tree"));
  ASSERT_TRUE(size.ok()) << err_text(size.error());
  EXPECT_EQ(*size, 12u);
  EXPECT_TRUE(t().keepalive().ok());
}

TEST_P(TransportContract, ARefusedFolderFailsToListWithItsReason) {
  if (!case_.refuse_listing) GTEST_SKIP() << "the rig has no way to refuse a folder on this server";
  ASSERT_TRUE(t().mkdir(remote("locked")).ok());
  put("locked/c.bin", std::string(100, 'c'));
  case_.refuse_listing(remote("locked"));
  auto refused = t().list(remote("locked"));
  ASSERT_FALSE(refused.ok()) << "a refused folder must not look listed: " << refused->size() << " entries, first "
                             << (refused->empty() ? std::string() : refused->front().name);
  EXPECT_EQ(refused.error().reason(), shape().refusal_reason) << err_text(refused.error());
  // The refused folder itself has no total at all.
  auto top = remote_dir_size(t(), remote("locked"));
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().reason(), shape().refusal_reason) << err_text(top.error());
  EXPECT_TRUE(t().keepalive().ok());
}

TEST_P(TransportContract, HostileNamesRoundTripExactly) {
  const auto& list = hostile_names();
  for (std::size_t i = 0; i < list.size(); ++i) put(list[i], "content " + std::to_string(i));
  auto listed = names(case_.folder);
  auto expected = list;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i]);
    EXPECT_EQ(fetch(list[i]), "content " + std::to_string(i));
    auto mv = t().rename(remote(list[i]), remote(list[i] + ".moved"));
    ASSERT_TRUE(mv.ok()) << err_text(mv.error());
    auto rm = t().remove_file(remote(list[i] + ".moved"));
    ASSERT_TRUE(rm.ok()) << err_text(rm.error());
  }
  EXPECT_TRUE(names(case_.folder).empty());

  const std::string folder = "folder with space & %41";
  ASSERT_TRUE(t().mkdir(remote(folder)).ok());
  put(folder + "/inside", "inside");
  EXPECT_EQ(names(remote(folder)), std::vector<std::string>{"inside"});
}

TEST_P(TransportContract, LeadingBlanksInANameAreKept) {
  put("  two leading blanks", "blanks");
  EXPECT_EQ(names(case_.folder), std::vector<std::string>{"  two leading blanks"});
  EXPECT_EQ(fetch("  two leading blanks"), "blanks");
  EXPECT_TRUE(t().remove_file(remote("  two leading blanks")).ok());
  EXPECT_TRUE(names(case_.folder).empty());
}

TEST_P(TransportContract, ALineBreakInANameNeverReachesAnotherFile) {
  put("victim", "must survive");
  put("x", "x");
  // A server that reads commands line by line would see a second command.
  const std::string name = "evil\r\nDELE victim\r\nRNFR x";
  write_file(local_ / "payload", "payload");
  auto up = t().upload_no_progress(local("payload"), remote(name));
  if (up.ok()) {
    auto listed = names(case_.folder);
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << "stored under exactly that name";
    EXPECT_TRUE(t().remove_file(remote(name)).ok());
  }
  (void)t().remove_file(remote(name));
  EXPECT_TRUE(t().keepalive().ok());
  EXPECT_EQ(fetch("victim"), "must survive");
  EXPECT_EQ(fetch("x"), "x");
}

// Names of up to 255 bytes move like any other: the temporary of an atomic
// upload and the temporary and kept partial of a download are named to fit
// beside them, and a resume finds the partial again.
TEST_P(TransportContract, NamesOfUpTo255BytesTravelBothWaysAndResume) {
  ASSERT_TRUE(fs::create_directory(local_ / "down"));
  std::vector<std::string> expected;
  unsigned seed = 10;
  for (const LongName& c : long_names()) {
    SCOPED_TRACE(c.label);
    ASSERT_LE(c.name.size(), 255u);
    const std::string bytes = pattern(600 * 1024 + seed, seed);
    ++seed;
    write_file(local_ / c.name, bytes);
    // Onto nothing, then onto the file the first upload made.
    for (int round = 0; round < 2; ++round) {
      auto up = t().upload(local(c.name), remote(c.name), [](auto, auto) { return true; });
      ASSERT_TRUE(up.ok()) << round << ": " << err_text(up.error());
      EXPECT_EQ(*up, bytes.size());
    }
    expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(case_.folder), expected) << "the upload's temporary is gone";

    const fs::path down = local_ / "down" / c.name;
    auto got = t().download(remote(c.name), down.string(), [](auto, auto) { return true; });
    ASSERT_TRUE(got.ok()) << err_text(got.error());
    EXPECT_TRUE(read_file(down) == bytes) << "downloaded bytes differ";

    if (features().resume_download) {
      // What an earlier attempt kept of the file, under the name its
      // partial has: found again, and continued from its end.
      // Its bytes differ from the remote file's, so the result shows
      // whether it was continued.
      fs::remove(down);
      const fs::path partial = LocalDownload::partial_name(down.string());
      EXPECT_LE(partial.filename().string().size(), 255u);
      const std::string kept = pattern(200000, 77);
      write_file(partial, kept);
      auto resumed = t().resume_download(remote(c.name), down.string(), kept.size(), [](auto, auto) { return true; });
      ASSERT_TRUE(resumed.ok()) << err_text(resumed.error());
      EXPECT_EQ(*resumed, bytes.size());
      EXPECT_TRUE(read_file(down) == kept + bytes.substr(kept.size())) << "the partial file was not continued";
      EXPECT_FALSE(fs::exists(partial));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(local_ / "down")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> downloaded = expected;
    EXPECT_EQ(left, downloaded) << "no temporary or partial file is left";
  }
  if (features().ranges) {
    // The upload of a big file in ranges writes its own temporary.
    const LongName& c = long_names().back();
    const std::string bytes = pattern(300 * 1024, 99);
    write_file(local_ / "ranged", bytes);
    auto up = t().begin_ranged_upload(remote(c.name));
    ASSERT_TRUE(up.ok()) << err_text(up.error());
    auto wrote = t().write_range(local("ranged"), up->write_to, 0, bytes.size(), [](auto, auto) { return true; });
    ASSERT_TRUE(wrote.ok()) << err_text(wrote.error());
    ASSERT_TRUE(t().finish_ranged_upload(*up, std::nullopt).ok());
    EXPECT_TRUE(fetch(c.name) == bytes);
    EXPECT_EQ(names(case_.folder), expected);
  }
  if (features().server_copy) {
    // A copy on the server writes a temporary beside its destination.
    const std::string from = long_names().front().name, to = long_names()[3].name;
    ASSERT_TRUE(t().remove_file(remote(to)).ok());
    auto cp = t().copy(remote(from), remote(to));
    ASSERT_TRUE(cp.ok()) << err_text(cp.error());
    EXPECT_EQ(fetch(to), fetch(from));
    EXPECT_EQ(names(case_.folder), expected);
  }
}

// A folder job with one 255-byte name beside ordinary files copies every
// file, both ways.
TEST_P(TransportContract, AFolderHoldingA255ByteNameCopiesWholeBothWays) {
  const std::string long_name = long_names()[3].name, multi = long_names()[5].name;
  const std::map<std::string, std::string> files = {
      {"a.txt", "alpha"},     {long_name, pattern(70000, 5)}, {"z.txt", "zulu"}, {"sub/" + multi, pattern(1000, 6)},
      {"sub/b.txt", "bravo"},
  };
  for (const auto& [rel, bytes] : files) write_file(local_ / "tree" / rel, bytes);
  auto sent = upload_tree(t(), local("tree"), remote("tree"), {}, OverwriteMode::Overwrite,
                          [](const TreeEvent&) { return true; });
  ASSERT_TRUE(sent.ok()) << err_text(sent.error());
  EXPECT_EQ(names(remote("tree")), (std::vector<std::string>{"a.txt", long_name, "sub", "z.txt"}));
  EXPECT_EQ(names(remote("tree/sub")), (std::vector<std::string>{"b.txt", multi}));

  auto got = download_tree(t(), remote("tree"), local("back"), {}, OverwriteMode::Overwrite,
                           [](const TreeEvent&) { return true; });
  ASSERT_TRUE(got.ok()) << err_text(got.error());
  std::size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(local_ / "back"))
    if (e.is_regular_file()) {
      ++count;
      const std::string rel = fs::relative(e.path(), local_ / "back").string();
      ASSERT_TRUE(files.count(rel)) << "unexpected " << rel;
      EXPECT_TRUE(read_file(e.path()) == files.at(rel)) << rel;
    }
  EXPECT_EQ(count, files.size());
}

// A download onto a local symbolic link keeps the link and gives the file
// it names the new content, as an upload onto a remote link does; the
// temporary and partial files lie beside that file.
TEST_P(TransportContract, ADownloadOntoALocalLinkWritesTheFileItNames) {
  put("new.txt", "new content");
  const fs::path dir = local_ / "dl", other = local_ / "other";
  ASSERT_TRUE(fs::create_directories(dir));
  ASSERT_TRUE(fs::create_directories(other / "folder"));
  const struct Case {
    const char* label;
    const char* link;
    const char* points_to;   // as the link holds it
    const char* named;       // the file that gets the bytes, under local_
    const char* link2 = "";  // a second link in a chain: link -> link2 -> points_to
  } cases[] = {
      {"beside it", "same", "same.real", "dl/same.real"},
      {"into another folder", "rel", "../other/rel.real", "other/rel.real"},
      {"absolute", "abs", "", "other/abs.real"},
      {"a chain of two", "chain", "chain.mid", "other/chain.real", "../other/chain.real"},
      {"to nothing yet", "dangling", "../other/made.txt", "other/made.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path link = dir / c.link, named = local_ / c.named;
    const std::string to = *c.points_to ? c.points_to : named.string();
    fs::create_symlink(to, link);
    if (*c.link2) fs::create_symlink(c.link2, dir / to);
    if (std::string(c.label) != "to nothing yet") write_file(named, "old content");
    auto got = t().download(remote("new.txt"), link.string(), [](auto, auto) { return true; });
    ASSERT_TRUE(got.ok()) << err_text(got.error());
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(link).string(), to);
    EXPECT_EQ(read_file(named), "new content");
  }
  // Nothing of ours is left in either folder.
  for (const fs::path& d : {dir, other})
    for (const auto& e : fs::directory_iterator(d))
      EXPECT_EQ(e.path().filename().string().find(".wen-part."), std::string::npos) << e.path();

  // A link to a folder is refused before any byte moves; both stay.
  fs::create_symlink(other / "folder", dir / "to_folder");
  auto refused = t().download(remote("new.txt"), (dir / "to_folder").string(), [](auto, auto) { return true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().os_code(), EISDIR) << err_text(refused.error());
  EXPECT_TRUE(fs::is_symlink(dir / "to_folder"));
  EXPECT_TRUE(fs::is_empty(other / "folder"));

  // A resume onto a link continues the partial kept beside the named file.
  if (features().resume_download) {
    const std::string whole = pattern(300000, 8);
    put("big.bin", whole);
    fs::create_symlink("../other/big.real", dir / "big");
    write_file(other / "big.real", "old content");
    const std::string kept = pattern(100000, 78);
    write_file(other / ".big.real.wen-part.0.0", kept);
    EXPECT_TRUE(fs::equivalent(LocalDownload::partial_name((dir / "big").string()), other / ".big.real.wen-part.0.0"));
    auto resumed =
        t().resume_download(remote("big.bin"), (dir / "big").string(), kept.size(), [](auto, auto) { return true; });
    ASSERT_TRUE(resumed.ok()) << err_text(resumed.error());
    EXPECT_TRUE(fs::is_symlink(dir / "big"));
    EXPECT_TRUE(read_file(other / "big.real") == kept + whole.substr(kept.size())) << "the partial was continued";
    EXPECT_FALSE(fs::exists(other / ".big.real.wen-part.0.0"));
  }

  // A folder download onto a folder holding such a link, in each mode that
  // copies the file.
  for (OverwriteMode mode : {OverwriteMode::Overwrite, OverwriteMode::OnlyNewer}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const fs::path into = local_ / ("walk" + std::to_string(static_cast<int>(mode)));
    ASSERT_TRUE(fs::create_directories(into));
    write_file(other / "walked.real", "older and longer content");
    set_local_mtime(other / "walked.real", 1'000'000'000);
    fs::remove(into / "new.txt");
    fs::create_symlink(other / "walked.real", into / "new.txt");
    auto copied = download_tree(t(), case_.folder, into.string(), {}, mode, [](const TreeEvent&) { return true; });
    ASSERT_TRUE(copied.ok()) << err_text(copied.error());
    EXPECT_TRUE(fs::is_symlink(into / "new.txt"));
    EXPECT_EQ(read_file(other / "walked.real"), "new content");
  }
}

// The names of transfer temporaries and kept partials in a folder.
inline std::vector<std::string> part_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".wen-part.") != std::string::npos)
      found.push_back(e.path().filename().string());
  return found;
}

// A retry continues what a failed download kept only while the server still
// holds the file the kept bytes came from; a file replaced since (however
// long), or a claim that does not say which file it was, starts afresh, and
// the download ends with the file now on the server, whole. A file replaced
// after the retry looked but before it opened the file stops the resume at
// its first block: the old local file stays, nothing is kept, and the next
// retry downloads the new file whole.
TEST_P(TransportContract, ADownloadClaimContinuesOnlyTheRemoteFileItBeganWith) {
  constexpr std::size_t kSize = 700 * 1024 + 7, kKept = 300 * 1024;
  constexpr std::int64_t kTime = 1'600'000'000;
  const std::string first = pattern(kSize, 21);
  struct Case {
    const char* what;
    std::size_t replaced_by;  // length of the file put in its place; 0: unchanged
    bool names_file;          // the claim names the remote file (else: one from before it did)
    bool resumes;
    bool after_look = false;  // replaced once the retry looked at it, before it opens it
  };
  const Case cases[] = {
      {"unchanged", 0, true, true},
      {"replaced by a file of the same length", kSize, true, false},
      {"replaced by a longer file", kSize + 300 * 1024, true, false},
      {"replaced by a shorter file", kSize - 200 * 1024, true, false},
      {"a claim that does not name the remote file", 0, false, false},
      {"replaced between the retry's look and its open", kSize + 300 * 1024, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("src.bin", first);
    if (case_.set_remote_mtime) case_.set_remote_mtime(remote("src.bin"), kTime);
    const std::string target = local("dst.bin");
    write_file(target, "the user's old file");
    // What the failed attempt kept, and the claim its failure named: the
    // partial and the file as the server told of it.
    write_file(LocalDownload::partial_name(target), first.substr(0, kKept));
    std::optional<RemoteFileInfo> source;
    if (auto info = t().file_info(remote("src.bin")); info.ok()) source = *info;
    else if (auto e = listing(case_.folder); e.count("src.bin"))
      source = RemoteFileInfo{e["src.bin"].size, e["src.bin"].mtime};
    const std::string claim = claim_for_partial(target, c.names_file ? source : std::nullopt);
    const std::string now = c.replaced_by != 0 ? pattern(c.replaced_by, 22) : first;
    auto replace = [&] {
      put("src.bin", now);
      // Another file, written at another time.
      if (case_.set_remote_mtime) case_.set_remote_mtime(remote("src.bin"), kTime + 3600);
    };
    if (c.replaced_by != 0 && !c.after_look) replace();
    FileTransfer retry(t(), {false, target, remote("src.bin"), claim, {}});
    EXPECT_EQ(retry.resumes(), c.resumes && features().resume_download);
    if (c.after_look) replace();
    auto r = retry.run([](std::uint64_t, std::uint64_t) { return true; });
    if (c.after_look && retry.resumes()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), ErrorKind::Protocol) << err_text(r.error());
      EXPECT_EQ(read_file(target), "the user's old file");
      EXPECT_EQ(retry.claim_after_failure(), "");
      EXPECT_EQ(part_files(local_.path()), std::vector<std::string>{});
      FileTransfer again(t(), {false, target, remote("src.bin"), retry.claim_after_failure(), {}});
      r = again.run([](std::uint64_t, std::uint64_t) { return true; });
    }
    ASSERT_TRUE(r.ok()) << err_text(r.error());
    EXPECT_TRUE(read_file(target) == now) << "the download is not the file on the server";
    // (The fake writes its downloads itself, without the shared local half
    // that removes a kept partial.)
    if (features().resume_download) {
      EXPECT_EQ(part_files(local_.path()), std::vector<std::string>{});
    }
  }
}

// A retry continues an upload written in place only when what the server
// holds came from this file: its bytes past what the attempt counted (the
// writes in flight when the line broke) and before the resume point, read
// back, are this file's. Another writer's file starts afresh, whatever its
// length; either way the server ends with this file whole.
TEST_P(TransportContract, AnUploadClaimContinuesOnlyBytesOfThisFile) {
  constexpr std::size_t kSize = 900 * 1024 + 11, kHeld = 400 * 1024;
  const std::string mine = pattern(kSize, 31), other = pattern(kSize + 100 * 1024, 32);
  write_file(local_ / "up.bin", mine);
  const TransferOptions in_place{.atomic_uploads = false};
  const bool at_offset = features().resume_upload_at_offset;
  struct Case {
    const char* what;
    std::string held;    // the server's file when the retry looks
    std::uint64_t sent;  // what the attempt counted
    bool resumes;
  };
  const Case cases[] = {
      {"it holds what was counted", mine.substr(0, kHeld), kHeld, true},
      {"it holds more than was counted", mine.substr(0, kHeld), kHeld - 200 * 1024, at_offset},
      {"it holds less than was counted", mine.substr(0, kHeld), kHeld + 100 * 1024, at_offset},
      {"another writer's file of the same length", other.substr(0, kHeld), kHeld, false},
      {"another writer's shorter file", other.substr(0, kHeld / 2), kHeld, false},
      {"another writer's bytes before the resume point", mine.substr(0, kHeld - 1000) + other.substr(0, 1000), kHeld,
       false},
      {"a file longer than this one", other, kHeld, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("dst.bin", c.held);
    FileTransfer retry(t(),
                       {true, local("up.bin"), remote("dst.bin"), claim_for_upload(local("up.bin"), c.sent), in_place});
    EXPECT_EQ(retry.resumes(), c.resumes && features().resume_upload);
    auto r = retry.run([](std::uint64_t, std::uint64_t) { return true; });
    ASSERT_TRUE(r.ok()) << err_text(r.error());
    EXPECT_TRUE(fetch("dst.bin") == mine) << "the server's file is not the uploaded one";
  }
}

}  // namespace wendrel::test::contract
