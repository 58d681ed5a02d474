// The browsing commands through the dispatcher, against a real sshd: the road
// of a request from invoke_handler to the session's transport and back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/dispatch_harness.h"
#include "app/peer_forms.h"
#include "base/file_io.h"
#include "dispatch/reply.h"
#include "ops/file_transfer.h"
#include "prefs/prefs.h"
#include "support/sftp_fixture.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using test::SftpFixture;

using test_harness::Answer;

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class BrowseCommands : public ::testing::Test, protected test_harness::DispatchHarness {
 protected:
  json form(const std::string& path = "") const { return test_harness::sftp_key_form(fx, path); }
  // Connects, trusting the server's key; answers the session id.
  std::uint32_t open(const std::string& path = "") { return open_session(form(path), fx.sshd.fingerprint("ed25519")); }

  SftpFixture fx;
};

TEST_F(BrowseCommands, ConnectAsksAboutAnUnknownKeyThenConnectsWithConsecutiveIds) {
  auto r = call("connect_session", {{"form", form()}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, (json{{"status", "unknown_host_key"},
                           {"fingerprint", fx.sshd.fingerprint("ed25519")},
                           {"key_type", "ssh-ed25519"}}));

  // A wrong confirmed fingerprint is a mismatch, and takes no id.
  r = call("connect_session", {{"form", form()}, {"trustFingerprint", ""}});
  EXPECT_EQ(r.value.value("status", ""), "host_key_mismatch");

  fx.put("start/file.txt", "12345");
  r = call("connect_session", {{"form", form(fx.path("start"))}, {"trustFingerprint", fx.sshd.fingerprint("ed25519")}});
  EXPECT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  EXPECT_EQ(r.value["session_id"], 1);
  EXPECT_EQ(r.value["path"], fx.path("start"));
  ASSERT_EQ(r.value["entries"].size(), 1u);
  EXPECT_EQ(r.value["entries"][0]["name"], "file.txt");
  EXPECT_EQ(r.value["entries"][0]["size"], 5);
  // The page asks the tab's capabilities instead of its protocol's name.
  EXPECT_EQ(r.value["features"], (json{{"exec", true}, {"chmod", true}, {"server_copy", true}}));

  // The key is stored now; an unreadable start folder falls back to "/".
  r = call("connect_session", {{"form", form(fx.path("missing"))}});
  EXPECT_EQ(r.value["session_id"], 2);
  EXPECT_EQ(r.value["path"], "/");
  // An empty start folder is the one the server logs the user into, and an
  // explicit "/" stays "/".
  r = call("connect_session", {{"form", form()}});
  EXPECT_EQ(r.value["session_id"], 3);
  EXPECT_EQ(r.value["path"], test::test_user().home.string());
  r = call("connect_session", {{"form", form("/")}});
  EXPECT_EQ(r.value["session_id"], 4);
  EXPECT_EQ(r.value["path"], "/");
}

TEST_F(BrowseCommands, AConnectedSessionKeepsItsSettingsForTheConnectionsOfItsOwn) {
  fx.put("start/file.txt", "12345");
  auto r =
      call("connect_session", {{"form", form(fx.path("start"))}, {"trustFingerprint", fx.sshd.fingerprint("ed25519")}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  // Each listed entry carries its eight keys, unknown values as null.
  std::vector<std::string> keys;
  for (const auto& [key, v] : r.value["entries"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"gid", "is_dir", "is_symlink", "mtime", "name", "perms", "size", "uid"}));

  // Transfer workers, synchronisation and keep-up connect from these
  // settings, held once for the session and its workers.
  auto session = get_session(sessions, r.value["session_id"].get<std::uint32_t>());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->config, session->transfers->config);
  const std::optional<ConnectConfig> own = session->config->copy();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->host, "127.0.0.1");
  EXPECT_EQ(own->port, fx.sshd.port());
  EXPECT_EQ(own->user, test::test_user().name);
  EXPECT_EQ(session->config->generation(), 1u);
}

// A jump host's first-seen key is asked about as the target's is, naming the
// jump host; it is stored only when the answer trusts exactly that key as
// the jump host's, never through the target's fingerprint; the target is
// asked about after it. A changed jump key fails whatever the answer.
TEST_F(BrowseCommands, AJumpHostsFirstSeenKeyIsAskedAboutAndStoredOnlyWhenConfirmed) {
  test::Sshd jump{SftpFixture::quick_options()};
  jump.authorize_keys({fx.key});
  json jump_form = form();
  jump_form.update({{"use_jump", true},
                    {"jump_host", "127.0.0.1"},
                    {"jump_port", jump.port()},
                    {"jump_user", test::test_user().name},
                    {"jump_password", ""},
                    {"jump_auth_mode", "key"},
                    {"jump_key_path", fx.key.string()}});
  const std::string jump_field = "[127.0.0.1]:" + std::to_string(jump.port());
  const std::string jump_fp = jump.fingerprint("ed25519");
  const std::string target_fp = fx.sshd.fingerprint("ed25519");
  ASSERT_NE(jump_fp, target_fp);
  const auto stored = [&] {
    auto text = read_whole_file((fx.home.path() / ".config/wendrel/known_hosts").string());
    return text.ok() ? *text : std::string();
  };
  const json ask_jump = {
      {"status", "unknown_host_key"}, {"fingerprint", jump_fp}, {"key_type", "ssh-ed25519"}, {"jump_host", jump_field}};

  auto r = call("connect_session", {{"form", jump_form}, {"trustFingerprint", nullptr}});
  EXPECT_EQ(r.value, ask_jump);
  // The target's fingerprint argument never trusts the jump host, even when
  // it holds the jump host's key (an answer given to the wrong question).
  r = call("connect_session", {{"form", jump_form}, {"trustFingerprint", jump_fp}});
  EXPECT_EQ(r.value, ask_jump);
  // A key other than the one confirmed is refused as the jump host's.
  r = call("connect_session", {{"form", jump_form}, {"trustJumpFingerprint", target_fp}});
  EXPECT_EQ(r.value.value("status", ""), "error");
  EXPECT_EQ(r.value.value("message", "").rfind("connection failed: jump host " + jump_field + ": HOST KEY MISMATCH", 0),
            0u)
      << r.value.dump();
  EXPECT_EQ(stored(), "");

  // Confirmed: stored under the jump host's name, then the target is asked about.
  r = call("connect_session", {{"form", jump_form}, {"trustFingerprint", nullptr}, {"trustJumpFingerprint", jump_fp}});
  EXPECT_EQ(r.value, (json{{"status", "unknown_host_key"}, {"fingerprint", target_fp}, {"key_type", "ssh-ed25519"}}));
  EXPECT_NE(stored().find(jump_field + " ssh-ed25519 "), std::string::npos) << stored();
  EXPECT_NE(stored().find(" added by wendrel"), std::string::npos) << stored();
  r = call("connect_session", {{"form", jump_form}, {"trustFingerprint", target_fp}});
  EXPECT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  EXPECT_EQ(count_lines(stored()), 2u) << stored();

  // A changed jump key is refused, also when the answer names the new key.
  jump.restart(true);
  for (const json& trust : {json(nullptr), json(jump.fingerprint("ed25519"))}) {
    r = call("connect_session", {{"form", jump_form}, {"trustJumpFingerprint", trust}});
    EXPECT_EQ(r.value.value("status", ""), "error") << r.value.dump();
    EXPECT_EQ(
        r.value.value("message", "").rfind("connection failed: jump host " + jump_field + ": HOST KEY MISMATCH", 0), 0u)
        << r.value.dump();
  }
  EXPECT_EQ(count_lines(stored()), 2u) << stored();
}

// A tab reopened in the folder it showed opens there when it still exists,
// else in its start folder; the reply's home is the start folder either way.
TEST_F(BrowseCommands, AFolderOpenedInPlaceOfTheStartFolderKeepsTheStartFolderAsHome) {
  fx.put("start/inner/deep.txt", "x");
  const std::string fp = fx.sshd.fingerprint("ed25519");
  auto r = call("connect_session",
                {{"form", form(fx.path("start"))}, {"trustFingerprint", fp}, {"openPath", fx.path("start/inner")}});
  EXPECT_EQ(r.value.value("path", ""), fx.path("start/inner")) << r.value.dump();
  EXPECT_EQ(r.value.value("home", ""), fx.path("start"));
  ASSERT_EQ(r.value["entries"].size(), 1u);
  EXPECT_EQ(r.value["entries"][0]["name"], "deep.txt");
  // Gone since: the start folder opens.
  r = call("connect_session", {{"form", form(fx.path("start"))}, {"openPath", fx.path("start/gone")}});
  EXPECT_EQ(r.value.value("path", ""), fx.path("start")) << r.value.dump();
  EXPECT_EQ(r.value.value("home", ""), fx.path("start"));
  // Neither listable: "/" opens, and is Home.
  r = call("connect_session", {{"form", form(fx.path("gone"))}, {"openPath", fx.path("start/gone")}});
  EXPECT_EQ(r.value.value("path", ""), "/") << r.value.dump();
  EXPECT_EQ(r.value.value("home", ""), "/");
  // An empty start folder is the login folder, also as home.
  r = call("connect_session", {{"form", form()}, {"openPath", fx.path("start")}});
  EXPECT_EQ(r.value.value("path", ""), fx.path("start"));
  EXPECT_EQ(r.value.value("home", ""), test::test_user().home.string());
}

// The listing every reply carries: absent values are null, texts escaped,
// numbers whole to their type's end.
TEST(FileEntryJson, AbsentValuesAreNullAndNumbersKeepTheirRange) {
  EXPECT_EQ(file_entries_json({}).dump(), "[]");
  FileEntry bare;
  bare.name = "a";
  EXPECT_EQ(
      file_entries_json({bare}).dump(),
      R"([{"gid":null,"is_dir":false,"is_symlink":false,"mtime":null,"name":"a","perms":null,"size":0,"uid":null}])");
  FileEntry full{"q\"\\\n\x01", true, true, 18446744073709551615ull, -1, "rwxr-x---", 4294967295u, 0};
  EXPECT_EQ(
      file_entries_json({full, bare}).dump(),
      R"([{"gid":0,"is_dir":true,"is_symlink":true,"mtime":-1,"name":"q\"\\\n\u0001","perms":"rwxr-x---",)"
      R"("size":18446744073709551615,"uid":4294967295},{"gid":null,"is_dir":false,"is_symlink":false,"mtime":null,)"
      R"("name":"a","perms":null,"size":0,"uid":null}])");
}

TEST_F(BrowseCommands, ConnectFailuresAnswerInsideTheReply) {
  struct Case {
    json form;
    const char* status;
    const char* message_start;
  } cases[] = {
      {[&] {
         auto f = form();
         f["protocol"] = "SFTP";
         return f;
       }(),
       "error", "unknown protocol: SFTP"},
      {[&] {
         auto f = form();
         f["auth_mode"] = "Key";
         f["password"] = "wrong";
         return f;
       }(),
       "error", "authentication failed: "},
      {[&] {
         auto f = form();
         f["port"] = test::free_port();
         return f;
       }(),
       "error", "connection failed: 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    auto r = call("connect_session", {{"form", c.form}, {"trustFingerprint", fx.sshd.fingerprint("ed25519")}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.value("status", ""), c.status) << r.value.dump();
    EXPECT_EQ(r.value.value("message", "").rfind(c.message_start, 0), 0u) << r.value.dump();
  }
  auto f = form();
  f.erase("password");
  auto r = call("connect_session", {{"form", f}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "invalid args `form` for command `connect_session`: missing field `password`");
  // None of the failures took an id.
  EXPECT_EQ(open(), 1u);
}

TEST_F(BrowseCommands, NeitherFolderListableAnswersErrorAndTakesNoId) {
  SftpFixture locked([] {
    auto o = SftpFixture::quick_options();
    o.extra_config = "ForceCommand internal-sftp -P opendir,readdir\n";
    return o;
  }());
  json f = form(locked.path(""));
  f["port"] = locked.sshd.port();
  f["key_path"] = locked.key.string();
  auto r = call("connect_session", {{"form", f}, {"trustFingerprint", locked.sshd.fingerprint("ed25519")}});
  EXPECT_EQ(r.value.value("status", ""), "error") << r.value.dump();
  EXPECT_NE(r.value.value("message", "").find("[SFTP("), std::string::npos) << r.value.dump();
  EXPECT_EQ(open(), 1u);
}

TEST_F(BrowseCommands, RemoteFileCommandsOnOneSession) {
  const auto id = open();
  fx.put("a.txt", "hello");
  const json s = {{"sessionId", id}};
  auto with = [&](json extra) {
    json args = s;
    args.update(extra);
    return args;
  };
  EXPECT_EQ(call("list_remote", with({{"path", fx.path("")}})).value.size(), 1u);
  EXPECT_TRUE(call("remote_mkdir", with({{"path", fx.path("d")}})).ok);
  EXPECT_TRUE(call("remote_rename", with({{"from", fx.path("a.txt")}, {"to", fx.path("d/b.txt")}})).ok);
  EXPECT_TRUE(call("remote_chmod", with({{"path", fx.path("d/b.txt")}, {"mode", 0600}})).ok);
  EXPECT_EQ(fs::status(fx.path("d/b.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(call("remote_copy", with({{"src", fx.path("d/b.txt")}, {"dst", fx.path("c.txt")}})).ok);
  EXPECT_EQ(test::read_file(fx.path("c.txt")), "hello");

  auto exec = call("remote_exec", with({{"cmd", "echo out; echo err >&2; exit 2"}}));
  ASSERT_TRUE(exec.ok) << exec.value.dump();
  EXPECT_EQ(exec.value, (json{{"exit_code", 2}, {"stdout", "out\n"}, {"stderr", "err\n"}}));

  auto missing = call("list_remote", with({{"path", fx.path("nope")}}));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "protocol error: [SFTP(2)] no such file");

  EXPECT_TRUE(call("remote_delete", with({{"path", fx.path("d")}, {"isDir", true}})).ok);
  EXPECT_FALSE(fs::exists(fx.path("d")));
  EXPECT_TRUE(call("remote_delete", with({{"path", fx.path("c.txt")}, {"isDir", false}})).ok);
  EXPECT_EQ(call("list_remote", with({{"path", fx.path("")}})).value, json::array());

  // After disconnect the id is gone.
  EXPECT_TRUE(call("disconnect", s).ok);
  EXPECT_EQ(call("list_remote", with({{"path", "/"}})).value, "not connected");
}

// A command's output is kept as the console keeps it: the newest 256 KiB of
// each stream, starting on a whole character, with the count of what was
// dropped; a stream that is not text fails however much of it was dropped.
TEST_F(BrowseCommands, RemoteExecKeepsTheNewestOutputOfEachStream) {
  const auto id = open();
  constexpr std::size_t kept = 256 * 1024;
  const std::string euro = "\xE2\x82\xAC";
  std::string euros;
  for (int i = 0; i < 87381; ++i) euros += euro;  // the whole characters in the last 256 KiB
  struct Case {
    const char* what;
    std::string cmd;
    json stdout_text, stderr_text;
    std::uint64_t cut;
  };
  const std::vector<Case> cases = {
      {"short output, nothing cut", "echo out; echo err >&2", "out\n", "err\n", 0},
      {"3 MiB on standard output", "head -c 3145728 /dev/zero | tr '\\0' a", std::string(kept, 'a'), "",
       3145728 - kept},
      {"the cut falls inside a character", "for i in $(seq 200000); do printf '\\342\\202\\254'; done", euros, "",
       600000 - euros.size()},
      {"both streams cut", "head -c 1048576 /dev/zero | tr '\\0' o; head -c 524288 /dev/zero | tr '\\0' e >&2",
       std::string(kept, 'o'), std::string(kept, 'e'), 1048576 + 524288 - 2 * kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call("remote_exec", {{"sessionId", id}, {"cmd", c.cmd}});
    ASSERT_TRUE(r.ok) << r.value.dump().substr(0, 200);
    EXPECT_EQ(r.value["exit_code"], 0);
    EXPECT_TRUE(r.value["stdout"] == c.stdout_text) << r.value["stdout"].get<std::string>().size();
    EXPECT_TRUE(r.value["stderr"] == c.stderr_text) << r.value["stderr"].get<std::string>().size();
    if (c.cut == 0) EXPECT_FALSE(r.value.contains("cut"));
    else EXPECT_EQ(r.value.value("cut", std::uint64_t{0}), c.cut);
  }
  // A byte that is no text, long gone from what is kept, still fails it.
  auto bad =
      call("remote_exec", {{"sessionId", id}, {"cmd", "printf '\\377'; head -c 1048576 /dev/zero | tr '\\0' a"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "io error: stream did not contain valid UTF-8");
}

TEST_F(BrowseCommands, EveryRemoteCommandAnswersNotConnectedForAnUnknownSession) {
  const json cases[] = {
      {{"name", "list_remote"}, {"args", {{"path", "/"}}}},
      {{"name", "remote_mkdir"}, {"args", {{"path", "/x"}}}},
      {{"name", "remote_delete"}, {"args", {{"path", "/x"}, {"isDir", false}}}},
      {{"name", "remote_rename"}, {"args", {{"from", "/x"}, {"to", "/y"}}}},
      {{"name", "remote_chmod"}, {"args", {{"path", "/x"}, {"mode", 420}}}},
      {{"name", "remote_copy"}, {"args", {{"src", "/x"}, {"dst", "/y"}}}},
      {{"name", "remote_exec"}, {"args", {{"cmd", "true"}}}},
      {{"name", "find_remote"}, {"args", {{"base", "/"}, {"mask", "*"}}}},
      {{"name", "dir_size"}, {"args", {{"path", "/"}}}},
  };
  for (const auto& c : cases) {
    json args = c["args"];
    args["sessionId"] = 77;
    auto r = call(c["name"], args);
    EXPECT_FALSE(r.ok) << c["name"];
    EXPECT_EQ(r.value, "not connected") << c["name"];
  }
  EXPECT_TRUE(call("disconnect", {{"sessionId", 77}}).ok);
}

TEST_F(BrowseCommands, DeletingALinkToAFolderRemovesTheLinkOnly) {
  const auto id = open();
  fx.put("target/keep.txt", "keep");
  fs::create_directory_symlink(fx.path("target"), fx.path("link"));
  ::lchown(fx.path("link").c_str(), test::test_user().uid, test::test_user().gid);
  auto r = call("remote_delete", {{"sessionId", id}, {"path", fx.path("link")}, {"isDir", true}});
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_FALSE(fs::exists(fs::symlink_status(fx.path("link"))));
  EXPECT_EQ(test::read_file(fx.path("target/keep.txt")), "keep");
}

TEST_F(BrowseCommands, TwoCommandsOnOneSessionRunOneAfterTheOther) {
  const auto id = open();
  // The command marks when it holds the session, so the listing is surely
  // sent while it runs, however slowly the machine starts it.
  const auto marker = fx.path("running");
  auto slow = send("remote_exec", {{"sessionId", id}, {"cmd", "touch " + marker + "; sleep 1; echo done"}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(marker));
  const auto t0 = std::chrono::steady_clock::now();
  auto list = send("list_remote", {{"sessionId", id}, {"path", "/"}});
  ASSERT_EQ(list.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The listing could only run once the command had released the session.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(800));
  ASSERT_EQ(slow.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(slow.get().value["stdout"], "done\n");
}

TEST_F(BrowseCommands, FolderSizesAndFind) {
  const auto id = open();
  fx.put("tree/a.bin", std::string(5, 'a'));
  fx.put("tree/sub/b.bin", std::string(7, 'b'));
  fx.put("big/c.bin", std::string(1000, 'c'));
  fs::create_directory_symlink(fx.path("big"), fx.path("tree/link"));
  fx.make_dir("tree/locked");
  fx.put("tree/locked/hidden.bin", std::string(100, 'h'));
  ::chmod(fx.path("tree/locked").c_str(), 0);
  EXPECT_EQ(call("dir_size", {{"sessionId", id}, {"path", fx.path("tree")}}).value, 12);
  EXPECT_EQ(call("local_dir_size", {{"path", fx.path("big")}}).value, 1000);
  EXPECT_EQ(call("local_dir_size", {{"path", fx.path("big/c.bin")}}).value,
            fx.path("big/c.bin") + " is not a directory");
  ::chmod(fx.path("tree/locked").c_str(), 0755);

  for (int i = 0; i < 1500; ++i) fx.put("many/f" + std::to_string(i) + ".log", "");
  auto hits = call("find_remote", {{"sessionId", id}, {"base", fx.path("many")}, {"mask", "*.LOG"}});
  ASSERT_TRUE(hits.ok) << hits.value.dump();
  EXPECT_EQ(hits.value.size(), 1000u);
  EXPECT_EQ(hits.value[0].size(), 3u);
  auto none = call("find_remote", {{"sessionId", id}, {"base", fx.path("nope")}, {"mask", "*"}});
  EXPECT_EQ(none.value, "protocol error: [SFTP(2)] no such file");
}

TEST_F(BrowseCommands, AFailedCommandRejectsWithItsTextItsReasonAndTheServersCode) {
  const auto id = open();
  fx.put("d/file.txt", "x");
  fx.make_dir("locked");
  ::chmod(fx.path("locked").c_str(), 0);
  error_objects = true;
  struct Case {
    const char* what;
    const char* command;
    json args;
    json rejection;
  } cases[] = {
      {"a missing folder",
       "list_remote",
       {{"sessionId", id}, {"path", fx.path("missing")}},
       {{"message", "protocol error: [SFTP(2)] no such file"}, {"reason", "NotFound"}, {"code", "SFTP error 2"}}},
      {"a refused folder",
       "remote_mkdir",
       {{"sessionId", id}, {"path", fx.path("locked/new")}},
       {{"message", "protocol error: [SFTP(3)] permission denied"},
        {"reason", "PermissionDenied"},
        {"code", "SFTP error 3"}}},
      {"a folder that is there already",
       "remote_mkdir",
       {{"sessionId", id}, {"path", fx.path("d")}},
       {{"message", "protocol error: [SFTP(4)] failure"}, {"reason", "Refused"}, {"code", "SFTP error 4"}}},
      {"no such session",
       "list_remote",
       {{"sessionId", 99}, {"path", "/"}},
       {{"message", "not connected"}, {"reason", "Other"}}},
      {"the dispatcher's own refusal",
       "list_remote",
       {{"sessionId", id}},
       {{"message", "invalid args `path` for command `list_remote`: command list_remote missing required key path"},
        {"reason", "Other"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.rejection);
  }
  ::chmod(fx.path("locked").c_str(), 0755);
}

TEST_F(BrowseCommands, SavedPreferencesReachTheNextUpload) {
  auto t = fx.connect();
  fx.put("up.txt", "old");
  ::chmod(fx.path("").c_str(), 0777);
  test::write_file(fx.home.path() / "new.txt", "new content");
  struct stat before {};
  ::stat(fx.path("up.txt").c_str(), &before);

  auto prefs = call("load_prefs").value;
  prefs["atomic_uploads"] = false;
  ASSERT_TRUE(call("save_prefs", {{"prefs", prefs}}).ok);
  // As each transfer of the app starts: with the options the preferences publish.
  auto upload = [&] {
    return transfer_file(
        *t, {true, (fx.home.path() / "new.txt").string(), fx.path("up.txt"), {}, published_transfer_options()});
  };
  ASSERT_TRUE(upload().ok());
  struct stat after {};
  ::stat(fx.path("up.txt").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "written in place";
  EXPECT_EQ(test::read_file(fx.path("up.txt")), "new content");

  prefs["atomic_uploads"] = true;
  ASSERT_TRUE(call("save_prefs", {{"prefs", prefs}}).ok);
  ASSERT_TRUE(upload().ok());
  ::stat(fx.path("up.txt").c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino) << "renamed into place";

  prefs["max_parallel"] = 1.5;
  auto bad = call("save_prefs", {{"prefs", prefs}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.get<std::string>().find("max_parallel"), std::string::npos);
}

}  // namespace
}  // namespace wendrel::app
