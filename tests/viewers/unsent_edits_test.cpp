// Edited copies whose upload failed are never thrown away: against a real
// sshd whose folder refuses the write, the watcher tries again once the
// server takes it, the close guard counts the copy, and a run that quits,
// is killed or restarts for an update leaves the copy kept for the next
// start, which lists it and uploads it once the server takes it. "A run" is
// this test program started again as a child with a filter that runs only
// the child case below; the parent owns the sshd.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "edit/edit_names.h"
#include "edit/edit_watch.h"
#include "edit/unsent_edits.h"
#include "state/close_guard.h"
#include "support/temp_dir.h"
#include "viewers/viewer_rig.h"

extern char** environ;

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;
using viewer_rig::wait_until;

constexpr std::chrono::seconds kWait{20};

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The child: one run of the program that edits the remote file, saves
// "version 2" while the server refuses it, reports, waits for the word, and
// ends the way WENDREL_EDIT_CHILD says: "quit" as the shell ends a run,
// "kill" by SIGKILL, "restart" by the update's exec into the next run;
// "next" is a run that only starts (and so sweeps what earlier runs left).
TEST(UnsentEditChild, EditsSavesAndEnds) {
  const std::string mode = env("WENDREL_EDIT_CHILD");
  if (mode.empty()) GTEST_SKIP() << "runs only as the child of the cases below";
  set_private_folder_keeper(keep_unsent_edits);
  const std::string report = env("WENDREL_EDIT_REPORT");
  if (mode == "next") {
    std::string error;
    ASSERT_TRUE(private_temp_dir(&error)) << error;
    write_file(report + ".next", "");
    return;  // the program's end removes this run's own folder
  }
  test_harness::DispatchHarness run;
  const json form = {{"protocol", "sftp"},
                     {"host", "127.0.0.1"},
                     {"port", std::atoi(env("WENDREL_EDIT_PORT"))},
                     {"username", test::test_user().name},
                     {"password", ""},
                     {"auth_mode", "key"},
                     {"key_path", env("WENDREL_EDIT_KEY")},
                     {"path", ""}};
  const std::uint32_t id = run.open_session(form, std::string(env("WENDREL_EDIT_TRUST")));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(run.call("edit_remote", {{"sessionId", id}, {"path", env("WENDREL_EDIT_REMOTE")}}).ok);
  std::string error;
  const std::string copy = *private_temp_dir(&error) + "/" + edit_folder_name(id, env("WENDREL_EDIT_REMOTE")) + "/" +
                           fs::path(env("WENDREL_EDIT_REMOTE")).filename().string();
  write_file(copy, "version 2");
  ASSERT_TRUE(wait_until([&] { return !run.shell.events_named("edit").empty(); }, kWait));
  ASSERT_EQ(run.shell.events_named("edit")[0].second.value("ok", true), false);
  write_file(report + ".tmp", copy);
  fs::rename(report + ".tmp", report);
  ASSERT_TRUE(wait_until([&] { return fs::exists(report + ".go"); }, kWait));
  if (mode == "kill") ::raise(SIGKILL);
  if (mode == "restart") {
    // As the update does: the watched copies are flushed, then the new
    // program replaces this one in the same process.
    flush_edits_before_quit(std::chrono::seconds(10));
    ::setenv("WENDREL_EDIT_CHILD", "next", 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=UnsentEditChild.EditsSavesAndEnds";
    char* argv[] = {self.data(), filter.data(), nullptr};
    ::execv(self.c_str(), argv);
    FAIL() << "exec failed";
  }
  // quit: as the shell ends a run.
  flush_edits_before_quit(std::chrono::seconds(10));
  remove_private_temp_dir();
}

class UnsentEdits : public viewer_rig::ViewerRig, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    // A stand-in for the desktop's opener that opens nothing.
    write_file(stand_in / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(stand_in / "bin" / "xdg-open", fs::perms::owner_all);
    old_path = env("PATH");
    ::setenv("PATH", ((stand_in / "bin").string() + ":" + old_path).c_str(), 1);
    old_data = env("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", data.str().c_str(), 1);
    // The runs' private folders go in a runtime folder of this test's own:
    // the sweep of another test program running beside this one would
    // otherwise take a killed run's copy into that program's data folder.
    old_runtime = env("XDG_RUNTIME_DIR");
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    fx.put("ro/app.conf", "version 1");
    refuse_writes(true);
  }
  void TearDown() override {
    refuse_writes(false);
    remove_private_temp_dir();
    set_edit_retry_period(kEditRetryPeriod);
    ::setenv("PATH", old_path.c_str(), 1);
    if (old_data.empty()) ::unsetenv("XDG_DATA_HOME");
    else ::setenv("XDG_DATA_HOME", old_data.c_str(), 1);
    if (old_runtime.empty()) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
  }
  void refuse_writes(bool refuse) {
    ::chmod(fx.path("ro/app.conf").c_str(), refuse ? 0444 : 0644);
    ::chmod(fx.path("ro").c_str(), refuse ? 0555 : 0755);
  }

  // Starts one run with the mode; answers its pid once it has reported.
  pid_t start_run(const std::string& mode, const std::string& report) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    vars.push_back("WENDREL_EDIT_CHILD=" + mode);
    vars.push_back("WENDREL_EDIT_REPORT=" + report);
    vars.push_back("WENDREL_EDIT_PORT=" + std::to_string(fx.sshd.port()));
    vars.push_back("WENDREL_EDIT_KEY=" + fx.key.string());
    vars.push_back("WENDREL_EDIT_TRUST=" + fx.sshd.fingerprint("ed25519"));
    vars.push_back("WENDREL_EDIT_REMOTE=" + fx.path("ro/app.conf"));
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=UnsentEditChild.EditsSavesAndEnds";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    return pid;
  }
  int wait_exit(pid_t pid) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
  }

  TempDir stand_in{"wendrel-open-nothing"};
  TempDir data{"wendrel-edit-data"};
  TempDir work{"wendrel-edit-runs"};
  TempDir runtime{"wendrel-edit-runtime"};
  std::string old_path, old_data, old_runtime;
};

TEST_P(UnsentEdits, ACopyTheServerRefusedOutlivesTheRunAndIsUploadedLater) {
  const std::string mode = GetParam();
  const std::string report = (work / "report").string();
  const pid_t pid = start_run(mode, report);
  ASSERT_TRUE(wait_until([&] { return fs::exists(report); }, kWait)) << "the run never saved";
  const std::string copy = read_file(report);
  write_file(report + ".go", "");
  const int status = wait_exit(pid);
  if (mode == "kill") {
    EXPECT_TRUE(WIFSIGNALED(status));
    // The killed run's folder is still there with the copy in it; the next
    // start's sweep must not take the copy with it.
    EXPECT_EQ(read_file(copy), "version 2");
    const std::string next = (work / "after-kill").string();
    EXPECT_EQ(wait_exit(start_run("next", next)), 0);
    EXPECT_TRUE(fs::exists(next + ".next"));
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const bool restarted = fs::exists(report + ".next");
  EXPECT_EQ(restarted, mode == "restart") << "the next run after the restart";
  EXPECT_FALSE(fs::exists(copy)) << "the run's private folder is still there";
  EXPECT_EQ(read_file(fx.path("ro/app.conf")), "version 1");

  // The next start lists the copy; while the server refuses it stays.
  auto listed = call("list_unsent_edits", json::object());
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u) << listed.value.dump();
  const json kept = listed.value[0];
  EXPECT_EQ(kept.value("name", ""), "app.conf");
  EXPECT_EQ(kept.value("remote", ""), fx.path("ro/app.conf"));
  EXPECT_EQ(kept.value("server", ""), test::test_user().name + "@127.0.0.1:" + std::to_string(fx.sshd.port()));
  // Its server, for the page to offer connecting to it, and no session yet
  // to send it through.
  EXPECT_EQ(kept.value("protocol", ""), "sftp");
  EXPECT_EQ(kept.value("host", ""), "127.0.0.1");
  EXPECT_EQ(kept.value("port", 0), fx.sshd.port());
  EXPECT_EQ(kept.value("user", ""), test::test_user().name);
  EXPECT_TRUE(kept.contains("session") && kept["session"].is_null()) << kept.dump();
  const std::string kept_id = kept.value("id", "");
  auto early = call("upload_unsent_edit", {{"id", kept_id}});
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.value, "connect to " + kept.value("server", "") + " first");
  const std::uint32_t session = open();
  EXPECT_FALSE(call("upload_unsent_edit", {{"id", kept_id}}).ok);
  listed = call("list_unsent_edits", json::object());
  ASSERT_EQ(listed.value.size(), 1u);
  // Connected: the copy names the session Upload goes through.
  EXPECT_EQ(listed.value[0]["session"], session);

  // Once the server takes it, the upload goes through and the copy is gone.
  refuse_writes(false);
  auto sent = call("upload_unsent_edit", {{"id", kept_id}});
  ASSERT_TRUE(sent.ok) << sent.value.dump();
  EXPECT_EQ(read_file(fx.path("ro/app.conf")), "version 2");
  EXPECT_EQ(call("list_unsent_edits", json::object()).value.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, UnsentEdits, ::testing::Values("quit", "kill", "restart"),
                         [](const auto& test_case) { return std::string(test_case.param); });

using UnsentEditsLive = UnsentEdits;

TEST_F(UnsentEditsLive, AFailedUploadHoldsTheCloseAndGoesUpOnceTheServerTakesIt) {
  set_edit_retry_period(std::chrono::milliseconds(2000));
  const std::uint32_t id = open();
  ASSERT_TRUE(call("edit_remote", {{"sessionId", id}, {"path", fx.path("ro/app.conf")}}).ok);
  const std::string copy = temp_folder() + "/" + edit_folder_name(id, fx.path("ro/app.conf")) + "/app.conf";
  write_file(copy, "version 2");
  ASSERT_TRUE(wait_until([&] { return !shell.events_named("edit").empty(); }, kWait));
  EXPECT_EQ(shell.events_named("edit")[0].second.value("ok", true), false);

  // Counted by the close guard like a running transfer.
  EXPECT_EQ(unsent_edit_count(), 1u);
  EXPECT_FALSE(on_close_requested(shell, "main"));
  const auto asked = shell.events_named("quit-requested");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().second, (json{{"edits", 1}}));

  // No new save: the server takes writes again and the retry sends it.
  refuse_writes(false);
  ASSERT_TRUE(wait_until([&] { return read_file(fx.path("ro/app.conf")) == "version 2"; }, kWait));
  ASSERT_TRUE(wait_until([&] { return unsent_edit_count() == 0; }, kWait));
  EXPECT_TRUE(on_close_requested(shell, "main"));

  // Uploaded, the copy is not kept when the run ends.
  set_private_folder_keeper(keep_unsent_edits);
  remove_private_temp_dir();
  set_private_folder_keeper(nullptr);
  EXPECT_EQ(call("list_unsent_edits", json::object()).value.size(), 0u);
}

TEST_F(UnsentEditsLive, WithNoProgramForTheFileTheAnswerSaysSoAndSavesStillGoUp) {
  // The desktop's opener ends at once with "no program for this type".
  write_file(stand_in / "bin" / "xdg-open", "#!/bin/sh\nexit 3\n");
  fs::permissions(stand_in / "bin" / "xdg-open", fs::perms::owner_all);
  refuse_writes(false);
  const std::uint32_t id = open();
  auto r = call("edit_remote", {{"sessionId", id}, {"path", fx.path("ro/app.conf")}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string copy = temp_folder() + "/" + edit_folder_name(id, fx.path("ro/app.conf")) + "/app.conf";
  EXPECT_EQ(r.value, (json{{"opened", false}, {"path", copy}}));
  write_file(copy, "edited by hand");
  ASSERT_TRUE(wait_until([&] { return read_file(fx.path("ro/app.conf")) == "edited by hand"; }, kWait));
}

}  // namespace
}  // namespace wendrel::app
