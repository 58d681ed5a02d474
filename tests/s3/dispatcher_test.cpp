// An S3 bucket browsed the way the user interface does it: connect_session
// with an "s3" form and list_remote through the dispatcher, against radosgw.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/fake_shell.h"
#include "app/peer_forms.h"
#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "ftp/connect_ftp.h"
#include "runtime/async_pool.h"
#include "s3/connect_s3.h"
#include "sessions/sessions.h"
#include "support/s3_server.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

using nlohmann::json;

// What a command handed to its reply callback. The default, ok false with a null value, is also
// what call returns when no reply came in time.
struct Answer {
  bool ok = false;
  json value;
};

// Built anew for each test, so sessions don't carry over from one test to the next; the S3 server
// is shared, which is why each test makes a bucket with its own name.
class S3ThroughDispatcher : public ::testing::Test {
 protected:
  S3ThroughDispatcher() { register_all_commands(registry); }

  // Sends one command and blocks until its reply. The lambda shares ownership of the promise, so a
  // reply that comes after the timeout still writes to living storage and not to a stack frame
  // that is gone. A command may reply once: a second set_value would throw.
  Answer call(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    CommandRequest req;
    req.name = name;
    req.args = std::move(args);
    req.window = "main";
    req.reply = [promise](bool ok, json v) { promise->set_value({ok, std::move(v)}); };
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(req))) << name;
    auto fut = promise->get_future();
    if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return fut.get();
  }

  // The secret is a parameter so that a test can send a wrong one. The region is left empty here.
  json form(const std::string& bucket, const std::string& secret, const std::string& path) const {
    auto& s = test::shared_s3_server();
    return {{"protocol", "s3"},   {"host", "127.0.0.1"}, {"port", s.port()}, {"username", s.access_key()},
            {"password", secret}, {"bucket", bucket},    {"region", ""},     {"path", path}};
  }

  fakes::FakeShell shell;
  Sessions sessions;
  AsyncPool pool;
  CommandRegistry registry;
  // Declared after the four members it is built from: members are constructed in order of
  // declaration and destroyed in reverse, so the dispatcher goes first. The commands are
  // registered later, in the constructor body.
  Dispatcher dispatcher{shell, sessions, registry, pool};
};

TEST_F(S3ThroughDispatcher, ConnectsToABucketAndBrowsesItsFolders) {
  auto& server = test::shared_s3_server();
  server.make_bucket("wen-dispatch");
  {
    // Fills the bucket over a separate transport that ends with this block. The file holds twelve
    // bytes, the size expected in the listing below.
    auto t = connect_s3(test_harness::s3_config(server, "wen-dispatch")).value();
    test::TempDir dir;
    test::write_file(dir / "f", "twelve bytes");
    ASSERT_TRUE(t->upload_no_progress((dir / "f").string(), "/docs/report.txt").ok());
    ASSERT_TRUE(t->mkdir("/docs/old").ok());
  }

  auto r = call("connect_session", {{"form", form("wen-dispatch", server.secret_key(), "/docs")}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
  EXPECT_EQ(r.value["path"], "/docs");
  // The default 0u also sets the type the id is read as, an unsigned integer.
  const auto id = r.value.value("session_id", 0u);

  auto listing = call("list_remote", {{"sessionId", id}, {"path", "/docs"}});
  ASSERT_TRUE(listing.ok) << listing.value.dump();
  ASSERT_TRUE(listing.value.is_array());
  // Indexed by name because the order of the listing is not part of the check. Two entries with
  // the same name would collapse into one, so the size counts distinct names.
  std::map<std::string, json> by_name;
  for (const auto& e : listing.value) by_name[e["name"]] = e;
  ASSERT_EQ(by_name.size(), 2u) << listing.value.dump();
  EXPECT_EQ(by_name["old"]["is_dir"], true);
  EXPECT_EQ(by_name["report.txt"]["is_dir"], false);
  EXPECT_EQ(by_name["report.txt"]["size"], 12);
  EXPECT_TRUE(by_name["report.txt"]["mtime"].is_number());

  auto root = call("list_remote", {{"sessionId", id}, {"path", "/"}});
  ASSERT_TRUE(root.ok) << root.value.dump();
  // Both keys begin with docs/, so the root shows one folder and no file.
  ASSERT_EQ(root.value.size(), 1u);
  EXPECT_EQ(root.value[0]["name"], "docs");
}

TEST_F(S3ThroughDispatcher, RefusedKeysAnswerErrorWithTheServersText) {
  auto& server = test::shared_s3_server();
  server.make_bucket("wen-dispatch-refused");
  auto r = call("connect_session", {{"form", form("wen-dispatch-refused", "wrong secret", "")}});
  // A refused login is still an answered command: ok is true and the failure stands in the status
  // field.
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.value("status", ""), "error") << r.value.dump();
  const std::string message = r.value.value("message", "");
  EXPECT_EQ(message.rfind("protocol error: Got HTTP 403 with content '", 0), 0u) << message;
  EXPECT_EQ(message.find("wrong secret"), std::string::npos);
}

// S3 can't run commands: the checksum comes over a download, which goes to
// the user's cache folder (on the disk, not the RAM-backed runtime folder),
// is refused at once when it can't fit there, and leaves nothing behind.
TEST_F(S3ThroughDispatcher, ChecksumByDownloadChecksTheRoomFirstAndLeavesNothing) {
  auto& server = test::shared_s3_server();
  server.make_bucket("wen-dispatch-sum");
  test::TempDir cache;
  test::TempDir files;
  test::write_file(files / "abc", "abc");
  // 3 << 20 bytes are 3 MiB, three times the room of the small cache folder mounted below.
  test::write_file(files / "big", std::string(3 << 20, 'b'));
  {
    auto t = connect_s3(test_harness::s3_config(server, "wen-dispatch-sum")).value();
    ASSERT_TRUE(t->upload_no_progress((files / "abc").string(), "/d/abc").ok());
    ASSERT_TRUE(t->upload_no_progress((files / "big").string(), "/d/big").ok());
  }
  const char* old = std::getenv("XDG_CACHE_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old serves just
  // as a null test, telling a variable that was unset from one that was empty.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", cache.str().c_str(), 1);
  auto r = call("connect_session", {{"form", form("wen-dispatch-sum", server.secret_key(), "/d")}});
  const auto id = r.value.value("session_id", 0u);
  auto sum = call("remote_checksum", {{"sessionId", id}, {"path", "/d/abc"}});
  // The published SHA-256 of the three bytes "abc".
  EXPECT_EQ(sum.value, (json{{"hash", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                             {"method", "download"}}));
  const auto folder = cache / "net.ostrel.wendrel" / "checksums";
  // The folder stays after the checksum and the copy in it goes. This is asserted first because
  // is_empty throws on a missing path.
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the copy is gone";

  // A cache folder with 1 MiB of room: the 3 MiB object is refused before
  // any byte is written.
  test::TempDir small;
  if (::mount("tmpfs", small.str().c_str(), "tmpfs", 0, "size=1m") == 0) {
    ::setenv("XDG_CACHE_HOME", small.str().c_str(), 1);
    // The session opened before the variable changed is used again, so the cache folder has to be
    // looked up for each checksum, not once at connect.
    auto refused = call("remote_checksum", {{"sessionId", id}, {"path", "/d/big"}});
    EXPECT_FALSE(refused.ok);
    // A result of 0 means the message starts with this text. The quote is left open after the
    // path, so a message that names a folder below it passes too.
    EXPECT_EQ(refused.value.get<std::string>().find("io error: not enough free space in “" + small.str()), 0u)
        << refused.value.dump();
    EXPECT_NE(refused.value.get<std::string>().find("(3 MiB needed, 1 MiB free)"), std::string::npos)
        << refused.value.dump();
    // Has to run before the unmount, while the small file system is still what the path shows.
    EXPECT_TRUE(std::filesystem::is_empty(small / "net.ostrel.wendrel" / "checksums"));
    ::umount(small.str().c_str());
  } else {
    ADD_FAILURE() << "could not mount a small tmpfs (the tests run as root)";
  }
  if (old) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace wendrel::app
