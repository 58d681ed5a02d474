// What the walks and the mirror pass do with entries they cannot use, and
// with a source that looks empty: against a real sshd (through a filter that
// adds names stock servers never send) and the in-memory server.
#include <gtest/gtest.h>

#include <filesystem>

#include "ops/remote_side.h"
#include "ops/sync.h"
#include "ops/tree_remove.h"
#include "ops/tree_test_util.h"
#include "ops/walkers.h"
#include "sftp/filter_fixture.h"
#include "support/forwarding_transport.h"
#include "support/sftp_fixture.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

std::string text_of(const Status& s) { return s ? std::string() : format_core_error(s.error()); }

// The server puts an empty name and one holding "/" in front of every listing.
class OddNamesOnSshd : public ::testing::Test {
 protected:
  OddNamesOnSshd() {
    fx.put("src/one", "1");
    fx.put("src/two", "22");
    fx.put("src/sub/three", "333");
    t = fx.connect();
  }
  FilteredSftp server{R"("inject_names": ["", "x/y"])"};
  SftpFixture& fx = server.fx;
  std::unique_ptr<Transport> t;
  TempDir local{"wendrel-odd"};
  EventLog log;
};

TEST_F(OddNamesOnSshd, DownloadWalkAndSyncCopyTheRestAndFailNamingWhatWasSkipped) {
  auto got = download_tree(*t, fx.path("src"), (local / "walk").string(), {}, OverwriteMode::Overwrite, log.callback());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::Protocol);
  // Two per folder listed: the top and sub.
  EXPECT_NE(format_core_error(got.error()).find("4 entries skipped"), std::string::npos)
      << format_core_error(got.error());
  EXPECT_EQ(local_tree(local / "walk"), (std::set<std::string>{"one", "two", "sub", "sub/three"}));

  SyncCounters counters;
  auto run =
      sync_tree(*t, (local / "sync").string(), fx.path("src"), SyncDirection::Download, {}, log.callback(), counters);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(counters.copied, 3u);
  EXPECT_EQ(local_tree(local / "sync"), (std::set<std::string>{"one", "two", "sub", "sub/three"}));

  SyncPlan plan;
  auto preview = plan_sync(*t, (local / "plan").string(), fx.path("src"), SyncDirection::Download, {}, "", plan);
  ASSERT_FALSE(preview.ok());
  EXPECT_EQ(plan.items.size(), 3u);
}

// Entries a listing leaves out (a name that is not one plain component
// names another entry) cannot be removed: a removal removes the rest, keeps
// every folder whose listing left something out, and fails saying so,
// instead of removing the folder as though it were empty. Nothing outside
// the folder goes.
TEST(HostileNamesOnSshd, ATreeRemovalRemovesTheRestAndSaysWhatStayed) {
  FilteredSftp server{R"("inject_names": ["../precious"])"};
  SftpFixture& fx = server.fx;
  fx.put("precious", "p");
  fx.put("doomed/a", "a");
  fx.put("doomed/sub/b", "b");
  auto t = fx.connect();
  const Status removed = remove_remote_tree(*t, fx.path("doomed"));
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().reason(), ErrorReason::NotEmpty);
  EXPECT_EQ(text_of(removed), "protocol error: \u201c" + fx.path("doomed") +
                                  "\u201d was not removed: 2 entries skipped: 1 in " + fx.path("doomed") +
                                  " with names that can't be used; 1 in " + fx.path("doomed/sub") +
                                  " with names that can't be used");
  EXPECT_EQ(read_file(fx.dir.path() / "precious"), "p");
  EXPECT_EQ(local_tree(fx.dir.path() / "doomed"), std::set<std::string>{"sub"});
}

TEST_F(OddNamesOnSshd, AMirrorDownloadWithSkippedEntriesDeletesNothingAndSaysHowMany) {
  write_file(local / "dst/one", "1");
  write_file(local / "dst/stale", "s");
  auto st = mirror_deletes(*t, (local / "dst").string(), fx.path("src"), SyncDirection::Download, {}, true);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(text_of(st).find("2 entries of " + fx.path("src") + " couldn't be used"), std::string::npos) << text_of(st);
  EXPECT_EQ(local_tree(local / "dst"), (std::set<std::string>{"one", "stale"}));
}

TEST(MirrorSource, AnEmptySourceDeletesNothingUntilConfirmedAndAMissingOneNothingAtAll) {
  SftpFixture fx;
  fx.make_dir("empty");
  fx.put("dst/a", "1");
  fx.put("dst/sub/b", "2");
  TempDir local("wendrel-mirror");
  auto t = fx.connect();
  struct Case {
    const char* name;
    SyncDirection direction;
    std::string local_folder, remote_folder;
    std::function<std::set<std::string>()> destination;
  };
  write_file(local / "dst/x", "1");
  write_file(local / "dst/y/z", "2");
  fs::create_directories(local / "empty");
  const Case cases[] = {
      {"download", SyncDirection::Download, (local / "dst").string(), fx.path("empty"),
       [&] { return local_tree(local / "dst"); }},
      {"upload", SyncDirection::Upload, (local / "empty").string(), fx.path("dst"),
       [&] { return local_tree(fx.dir.path() / "dst"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before = c.destination();
    auto refused = mirror_deletes(*t, c.local_folder, c.remote_folder, c.direction, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(text_of(refused).find("is empty"), std::string::npos) << text_of(refused);
    EXPECT_NE(text_of(refused).find("nothing was deleted"), std::string::npos) << text_of(refused);
    EXPECT_EQ(c.destination(), before);
    auto confirmed = mirror_deletes(*t, c.local_folder, c.remote_folder, c.direction, {}, /*confirmed=*/true);
    ASSERT_TRUE(confirmed.ok()) << text_of(confirmed);
    EXPECT_TRUE(c.destination().empty());
  }
  // A source folder that is not there deletes nothing, confirmed or not.
  write_file(local / "dst/kept", "k");
  (void)mirror_deletes(*t, (local / "dst").string(), fx.path("missing"), SyncDirection::Download, {}, true);
  EXPECT_EQ(local_tree(local / "dst"), std::set<std::string>{"kept"});
}

// A back end whose listing of a folder that is not there answers empty.
class EmptyAnswers : public FakeTransport {
 public:
  Result<bool> folder_exists(const std::string&) override { return false; }
};

TEST(MirrorSource, ASourceTheServerSaysIsNoFolderDeletesNothingEvenWhenItListsEmpty) {
  EmptyAnswers server;
  server.add_dir("/srv/gone");
  TempDir local("wendrel-mirror");
  write_file(local / "dst/a", "1");
  auto st = mirror_deletes(server, (local / "dst").string(), "/srv/gone", SyncDirection::Download, {}, true);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(text_of(st).find("is not a folder"), std::string::npos) << text_of(st);
  EXPECT_EQ(local_tree(local / "dst"), std::set<std::string>{"a"});
}

// sshd as a server that holds only UTF-8 names (as S3 does).
class Utf8NamesOnly : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  TransportFeatures features() const override {
    TransportFeatures f = ForwardingTransport::features();
    f.byte_names = false;
    return f;
  }
};

// "bad\xff" and "bad\xfe" beside a real "bad\uFFFD" on the server: once
// replaced by U+FFFD all three were one name.
TEST(LocalNamesNotUtf8, GoAsTheirBytesWhereTheServerTakesThemAndAreSkippedWhereItCannot) {
  for (const bool byte_names : {true, false}) {
    SCOPED_TRACE(byte_names ? "sshd" : "a server of UTF-8 names");
    SftpFixture fx;
    TempDir local("wendrel-bad-utf8");
    write_file(local / "src/ok", "fine");
    write_file(local / "src/bad\xff", "first");
    write_file(local / "src/bad\xfe", "second");
    fx.put("dst/stale", "s");
    fx.put("dst/bad\xef\xbf\xbd", "earlier");
    std::unique_ptr<Transport> t = fx.connect();
    if (!byte_names) t = std::make_unique<Utf8NamesOnly>(std::move(t));
    const std::string src = (local / "src").string();

    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "upload_tree" : "sync_tree");
      EventLog log;
      Status st = ok_status();
      if (pass == 0) {
        auto sent = upload_tree(*t, src, fx.path("dst"), {}, OverwriteMode::Overwrite, log.callback());
        if (!sent) st = std::move(sent).error();
      } else {
        SyncCounters counters;
        st = sync_tree(*t, src, fx.path("dst"), SyncDirection::Upload, {}, log.callback(), counters);
      }
      int skipped = 0;
      for (const auto& l : log.lines) skipped += l.rfind("skipped ", 0) == 0 && l.find("UTF-8") != std::string::npos;
      if (byte_names) {
        EXPECT_TRUE(st.ok()) << text_of(st);
        EXPECT_EQ(skipped, 0);
        EXPECT_EQ(read_file(fx.path("dst/bad\xff")), "first");
        EXPECT_EQ(read_file(fx.path("dst/bad\xfe")), "second");
      } else {
        ASSERT_FALSE(st.ok());
        EXPECT_NE(text_of(st).find("2 entries skipped"), std::string::npos) << text_of(st);
        EXPECT_NE(text_of(st).find("isn't valid UTF-8"), std::string::npos) << text_of(st);
        EXPECT_EQ(skipped, 2);
      }
      EXPECT_EQ(read_file(fx.path("dst/bad\xef\xbf\xbd")), "earlier");  // never taken for either
      EXPECT_EQ(read_file(fx.path("dst/ok")), "fine");
    }
    auto mirrored = mirror_deletes(*t, src, fx.path("dst"), SyncDirection::Upload, {}, true);
    if (byte_names) {
      // Each local name has its own twin, so only the true extras go.
      EXPECT_TRUE(mirrored.ok()) << text_of(mirrored);
      EXPECT_EQ(local_tree(fx.dir.path() / "dst"), (std::set<std::string>{"ok", "bad\xff", "bad\xfe"}));
    } else {
      ASSERT_FALSE(mirrored.ok());
      EXPECT_NE(text_of(mirrored).find("2 entries of " + src + " couldn't be used"), std::string::npos)
          << text_of(mirrored);
      EXPECT_EQ(local_tree(fx.dir.path() / "dst"), (std::set<std::string>{"ok", "stale", "bad\xef\xbf\xbd"}));
    }
  }
}

// The other way round: the mirror of a download compares the local names'
// bytes with the server's, so only true extras go, and the twin of each
// server name stays.
TEST(LocalNamesNotUtf8, AMirroredDownloadDeletesExactlyTheLocalExtras) {
  SftpFixture fx;
  fx.put("src/bad\xff", "1");
  fx.put("src/ok", "2");
  TempDir local("wendrel-bad-utf8-down");
  for (const char* n : {"bad\xff", "bad\xfe", "bad\xef\xbf\xbd", "ok"}) write_file(local / "dst" / n, "x");
  auto t = fx.connect();
  auto st = mirror_deletes(*t, (local / "dst").string(), fx.path("src"), SyncDirection::Download, {}, true);
  ASSERT_TRUE(st.ok()) << text_of(st);
  EXPECT_EQ(local_tree(local / "dst"), (std::set<std::string>{"bad\xff", "ok"}));
}

TEST(HostileServerNames, AreSkippedWithAReportAndTheRestOfTheFolderStillArrives) {
  FakeTransport server;
  server.add_file("/srv/t/before", "b");
  FileEntry hostile;
  hostile.name = "../evil";
  hostile.size = 4;
  server.add_listing_entry("/srv/t", hostile);
  server.add_file("/srv/t/z-after", "a");
  TempDir local("wendrel-hostile");
  EventLog log;
  auto got = download_tree(server, "/srv/t", (local / "in").string(), {}, OverwriteMode::Overwrite, log.callback());
  ASSERT_FALSE(got.ok());
  EXPECT_NE(format_core_error(got.error()).find("\u201c../evil\u201d isn't a valid file name"), std::string::npos)
      << format_core_error(got.error());
  EXPECT_EQ(local_tree(local / "in"), (std::set<std::string>{"before", "z-after"}));
  EXPECT_NE(
      std::find(log.lines.begin(), log.lines.end(), "skipped /srv/t: \u201c../evil\u201d isn't a valid file name"),
      log.lines.end());
}

}  // namespace
}  // namespace wendrel::test
