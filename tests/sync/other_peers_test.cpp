// One mirrored synchronisation run over FTP (vsftpd) and one over S3
// (radosgw), through the dispatcher: the same preview and run as over SFTP,
// the remote side seen through a connection of the test's own.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "app/dispatch_harness.h"
#include "app/peer_forms.h"
#include "connect/reconnecting_transport.h"
#include "keepup/keep_up.h"
#include "support/ftp_fake.h"
#include "support/ftp_servers.h"
#include "support/s3_server.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "sync/sync_rig.h"

namespace wendrel::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The helpers hold the checks shared by the protocols. They take an open session and, for uploads,
// a second connection that looks at the server without going through the session being tested.
class OtherPeers : public ::testing::Test, protected test_harness::DispatchHarness {
 protected:
  // Connects with the form; the session id.
  std::uint32_t open(const json& form) { return open_session(form); }
  // Returns the first "done" or "failed" event in the list, or nullopt after 30 seconds. Events of
  // an earlier run must be cleared before the next one starts, or its end would be returned here.
  std::optional<json> wait_end() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      for (auto& e : shell.events_named("sync"))
        if (e.second["event"] == "done" || e.second["event"] == "failed") return e.second;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  // Folders get a trailing slash, so a folder a and a file new.txt give {"a/", "new.txt"} and a
  // file can't pass for a folder of the same name. A failed listing marks the test as failed and
  // gives an empty set.
  std::set<std::string> names(Transport& t, const std::string& folder) {
    std::set<std::string> out;
    auto listed = t.list(folder);
    EXPECT_TRUE(listed.ok()) << folder;
    if (listed)
      for (const FileEntry& e : *listed) out.insert(e.name + (e.is_dir ? "/" : ""));
    return out;
  }

  // A mirrored download from a remote folder that is not there: the preview
  // and the run fail saying so, and the local folder stays byte for byte.
  void mirror_download_of_missing(std::uint32_t session, const std::string& missing) {
    {
      // Cleared under the shell's lock, so that wait_end can't pick up the end of an earlier run.
      std::lock_guard lock(shell.mu);
      shell.events.clear();
    }
    test::TempDir local("wendrel-sync-peer");
    test::write_file(local / "dst/a.txt", "alpha");
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    test::write_file(local / "dst/sub/b.bin", std::string("\0\x01\xff", 3));
    const auto before = sync_rig::contents_of(local / "dst");
    // With mirror on, an empty source would mean deleting both a.txt and sub/b.bin. The missing
    // folder therefore has to be told apart from an empty one, even with confirmEmpty set.
    const json a = {{"sessionId", session}, {"local", (local / "dst").string()},
                    {"remote", missing},    {"direction", "download"},
                    {"mirror", true},       {"confirmEmpty", true}};
    auto plan = call("sync_plan", a);
    EXPECT_FALSE(plan.ok) << plan.value.dump();
    // The preview reports the failure in its answer, but the run is answered ok once it has
    // started and fails later through an event.
    auto r = call("sync_run", a);
    ASSERT_TRUE(r.ok) << r.value.dump();
    auto end = wait_end();
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ((*end)["event"], "failed") << end->dump();
    EXPECT_EQ(sync_rig::contents_of(local / "dst"), before);
  }

  // Lays out both sides, previews and runs an upload with mirror, and checks
  // the server through `server`.
  void mirror_upload(std::uint32_t session, Transport& server, const std::string& dst) {
    test::TempDir local("wendrel-sync-peer");
    test::write_file(local / "a/kept", "1");
    test::write_file(local / "new.txt", "new");
    test::write_file(local / "skip.tmp", "excluded");
    // An empty file used as the source for the entries that exist only on the server. It is
    // removed before the preview, or it would be uploaded as well.
    test::write_file(local / "stage", "");
    (void)server.mkdir(dst + "/a");  // FTP needs its folders; S3 makes them with the files
    (void)server.mkdir(dst + "/old");
    ASSERT_TRUE(server.upload_no_progress((local / "a/kept").string(), dst + "/a/kept").ok());
    ASSERT_TRUE(server.upload_no_progress((local / "stage").string(), dst + "/a/stale").ok());
    ASSERT_TRUE(server.upload_no_progress((local / "stage").string(), dst + "/old/f").ok());
    ASSERT_TRUE(server.upload_no_progress((local / "stage").string(), dst + "/remote.tmp").ok());
    fs::remove(local / "stage");
    // Older than its remote twin, whose listed time may be whole minutes.
    fs::last_write_time(local / "a/kept", fs::last_write_time(local / "a/kept") - std::chrono::hours(48));

    // The mask works on both sides: skip.tmp must not be uploaded, and remote.tmp must not be
    // deleted although it has no local twin.
    const json a = {{"sessionId", session},  {"local", local.str()}, {"remote", dst},
                    {"direction", "upload"}, {"mirror", true},       {"exclude", "*.tmp"}};
    auto plan = call("sync_plan", a);
    ASSERT_TRUE(plan.ok) << plan.value.dump();
    std::set<std::string> deletes;
    for (const auto& d : plan.value["deletes"]) deletes.insert(d.get<std::string>());
    // The folder old has no local twin, so one entry covers it and old/f. The folder a exists on
    // both sides, so only the stale file in it is listed.
    EXPECT_EQ(deletes, (std::set<std::string>{"a/stale", "old"}));
    auto r = call("sync_run", a);
    ASSERT_TRUE(r.ok) << r.value.dump();
    auto end = wait_end();
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ((*end)["event"], "done") << end->dump();
    // Only new.txt is copied: a/kept has the same size as its remote twin and is older, and
    // skip.tmp is excluded.
    EXPECT_EQ((*end)["copied"], 1);
    EXPECT_EQ(names(server, dst), (std::set<std::string>{"a/", "new.txt", "remote.tmp"}));
    EXPECT_EQ(names(server, dst + "/a"), (std::set<std::string>{"kept"}));
  }
};

TEST_F(OtherPeers, AMirroredUploadOverFtpAndFtpsRemovesWhatThePreviewListed) {
  test::FtpServer server{test::FtpServerKind::Vsftpd};
  test::Watchdog watchdog{90};
  // FTPS checks the server against the system trust store; here that store
  // is the tests' private authority.
  ::setenv("SSL_CERT_FILE", test::test_ca().ca_cert.c_str(), 1);
  for (const ProtocolKind protocol : {ProtocolKind::Ftp, ProtocolKind::Ftps}) {
    SCOPED_TRACE(protocol_form_text(protocol));
    {
      // The "done" event of the FTP round would otherwise end the wait of the FTPS round at once.
      std::lock_guard lock(shell.mu);
      shell.events.clear();
    }
    // A new folder for each protocol, so the second round doesn't find the files that the first
    // one uploaded.
    test::UserDir dir;
    const std::uint32_t session =
        open(test_harness::ftp_password_form(protocol_form_text(protocol), server.port(), dir.str()));
    // The test's own connection, used to lay out the remote side and to check it afterwards.
    auto t = connect_with_reconnect(server.config(protocol));
    ASSERT_TRUE(t.ok()) << format_core_error(t.error());
    ASSERT_TRUE((*t)->mkdir(dir.str() + "/dst").ok());
    mirror_upload(session, **t, dir.str() + "/dst");
  }
  ::unsetenv("SSL_CERT_FILE");
}

TEST_F(OtherPeers, AMirroredUploadOverS3RemovesWhatThePreviewListed) {
  auto& server = test::shared_s3_server();
  // The server is shared, so the test keeps to a bucket of its own and its listings hold nothing
  // from the others.
  server.make_bucket("wen-sync");
  const std::uint32_t session = open(test_harness::s3_form(server, "wen-sync"));
  auto t = connect_with_reconnect(test_harness::s3_config(server, "wen-sync"));
  ASSERT_TRUE(t.ok()) << format_core_error(t.error());
  // /dst is not created first, unlike over FTP: in S3 a folder exists as soon as a key lies under
  // it.
  mirror_upload(session, **t, "/dst");
}

TEST_F(OtherPeers, AMirroredDownloadOfAMissingFolderOverFtpAndS3DeletesNothing) {
  test::Watchdog watchdog{90};
  {
    SCOPED_TRACE("vsftpd");
    test::FtpServer server{test::FtpServerKind::Vsftpd};
    test::UserDir dir;
    mirror_download_of_missing(open(test_harness::ftp_password_form("ftp", server.port(), dir.str())),
                               dir.str() + "/missing");
  }
  {
    SCOPED_TRACE("radosgw");
    // A prefix with no key under it lists as empty: only asking whether the
    // folder is there keeps the run from taking it for an empty source.
    auto& server = test::shared_s3_server();
    // The bucket itself exists, so the run can fail only because of the folder.
    server.make_bucket("wen-sync-missing");
    mirror_download_of_missing(open(test_harness::s3_form(server, "wen-sync-missing")), "/missing");
  }
}

TEST_F(OtherPeers, KeepUpOverS3DeletesAFolderWithWhatItHeldAndRecordsNothingThatWasNeverThere) {
  auto& server = test::shared_s3_server();
  server.make_bucket("wen-keepup");
  const std::uint32_t session = open(test_harness::s3_form(server, "wen-keepup"));
  auto t = connect_with_reconnect(test_harness::s3_config(server, "wen-keepup"));
  ASSERT_TRUE(t.ok()) << format_core_error(t.error());
  test::TempDir local("wendrel-keepup-s3");
  test::write_file(local / "d/x", "1");
  // Puts the file on the server directly, since syncFirst is off below and the keep-up would not
  // upload what was there before it started.
  ASSERT_TRUE((*t)->upload_no_progress((local / "d/x").string(), "/ku/d/x").ok());

  auto r =
      call("start_keep_up",
           {{"sessionId", session}, {"local", local.str()}, {"remote", "/ku"}, {"mirror", true}, {"syncFirst", false}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // S3 has no folder to remove as a unit: deleting d means deleting the keys under it, here d/x.
  fs::remove_all(local / "d");
  test::write_file(local / "brief", "x");
  // S3 answers the deletion of a missing key with success, so that answer can't show whether brief
  // was ever there. The event must not list it as deleted.
  fs::remove(local / "brief");
  test::write_file(local / "n.txt", "new");
  std::optional<json> applied;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!applied && std::chrono::steady_clock::now() < end) {
    for (auto& e : shell.events_named("keepup"))
      if (e.second["event"] == "applied") applied = e.second;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (void)end_keep_up(std::nullopt);
  // The keep-up's threads must be gone before the local folder is removed at the end of the test.
  EXPECT_TRUE(wait_keep_up_threads(std::chrono::seconds(30)));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, (json{{"event", "applied"},
                            {"session", session},
                            {"uploaded", {"n.txt"}},
                            {"deleted", {"d"}},
                            {"errors", json::array()}}));
  EXPECT_EQ(names(**t, "/ku"), (std::set<std::string>{"n.txt"}));
}

TEST_F(OtherPeers, KeepUpOverFtpAndFtpsUploadsNewFoldersAndMirrorsDeletionsButNotExcludedOnes) {
  test::FtpServer server{test::FtpServerKind::Vsftpd};
  test::Watchdog watchdog{120};
  ::setenv("SSL_CERT_FILE", test::test_ca().ca_cert.c_str(), 1);
  for (const ProtocolKind protocol : {ProtocolKind::Ftp, ProtocolKind::Ftps}) {
    SCOPED_TRACE(protocol_form_text(protocol));
    {
      std::lock_guard lock(shell.mu);
      shell.events.clear();
    }
    test::UserDir dir;
    const std::string ku = dir.str() + "/ku";
    const json form = test_harness::ftp_password_form(protocol_form_text(protocol), server.port(), dir.str());
    const std::uint32_t session = open(form);
    auto t = connect_with_reconnect(server.config(protocol));
    ASSERT_TRUE(t.ok()) << format_core_error(t.error());
    ASSERT_TRUE((*t)->mkdir(ku).ok());
    // The excluded folder is laid out on both sides, so that its local deletion further down has a
    // remote twin that could be lost.
    ASSERT_TRUE((*t)->mkdir(ku + "/build").ok());
    test::TempDir local("wendrel-keepup-ftp");
    test::write_file(local / "keep.txt", "keep");
    test::write_file(local / "gone.txt", "gone");
    test::write_file(local / "build/o", "object");
    ASSERT_TRUE((*t)->upload_no_progress((local / "build/o").string(), ku + "/build/o").ok());

    auto r = call("start_keep_up", {{"sessionId", session},
                                    {"local", local.str()},
                                    {"remote", ku},
                                    {"mirror", true},
                                    {"syncFirst", true},
                                    {"exclude", "build/"}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    // Tries the condition every 50 ms for up to 30 seconds and once more at the end, so a change
    // that arrives during the last sleep still counts.
    const auto poll = [&](const std::function<bool()>& done) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return done();
    };
    // The first synchronisation uploads what is there, the excluded folder aside.
    ASSERT_TRUE(poll([&] { return !shell.events_named("keepup").empty(); }));
    // If the start went wrong, the message shows the event that came in place of "started".
    ASSERT_EQ(shell.events_named("keepup").front().second["event"], "started")
        << shell.events_named("keepup").front().second.dump();
    // The first synchronisation sends no "applied" event, so the listing is the only sign that it
    // is over. gone.txt must have reached the server before its deletion can be tested.
    ASSERT_TRUE(poll([&] { return names(**t, ku) == std::set<std::string>{"build/", "gone.txt", "keep.txt"}; }));

    test::write_file(local / "new/f.txt", "fresh");
    fs::remove(local / "gone.txt");
    fs::remove_all(local / "build");
    ASSERT_TRUE(poll([&] {
      // The second listing runs only once new/ is there. Listing a folder that doesn't exist yet
      // would record a test failure inside names.
      return names(**t, ku) == std::set<std::string>{"build/", "keep.txt", "new/"} &&
             names(**t, ku + "/new") == std::set<std::string>{"f.txt"};
    })) << testing::PrintToString(names(**t, ku));
    std::set<std::string> uploaded;
    std::set<std::string> deleted;
    std::vector<json> applied;
    // The server shows a change before the run's "applied" event for it goes
    // out (a loaded machine shows the gap): wait for the events of both.
    (void)poll([&] {
      // Each try reads the full event list again, so the results of the previous try are dropped
      // first.
      uploaded.clear();
      deleted.clear();
      applied.clear();
      for (auto& e : shell.events_named("keepup")) {
        if (e.second["event"] != "applied") continue;
        applied.push_back(e.second);
        // The changes may be spread over several batches, so the names are gathered from all
        // "applied" events.
        for (const auto& u : e.second["uploaded"]) uploaded.insert(u.get<std::string>());
        for (const auto& d : e.second["deleted"]) deleted.insert(d.get<std::string>());
      }
      return uploaded.count("new/") > 0 && deleted.count("gone.txt") > 0;
    });
    for (const json& e : applied) EXPECT_EQ(e["errors"], json::array()) << e.dump();
    (void)end_keep_up(std::nullopt);
    EXPECT_TRUE(wait_keep_up_threads(std::chrono::seconds(30)));
    // The poll stops once both expected names are in; the exact sets then show that nothing else
    // was reported, such as a deletion of build.
    EXPECT_EQ(uploaded, (std::set<std::string>{"new/"}));
    EXPECT_EQ(deleted, (std::set<std::string>{"gone.txt"}));
    // The FTP server's folders lie on this machine's disk under the same path, so the bytes can be
    // read without going through FTP.
    EXPECT_EQ(test::read_file(fs::path(ku) / "new/f.txt"), "fresh");
    EXPECT_EQ(names(**t, ku + "/build"), (std::set<std::string>{"o"}));
  }
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace wendrel::app
