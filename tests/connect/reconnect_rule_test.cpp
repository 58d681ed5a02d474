// The reconnect rule of the wrapper, against scripted transports: which
// failures ping, when a new connection is made, which error comes back and
// which connection later calls use.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/reconnecting_transport.h"

namespace wendrel {
namespace {

// What every scripted connection writes down: "<connection id>:<operation>".
struct Script {
  // One list serves every connection of a test, so it shows the order of calls across the old link
  // and its replacement.
  std::vector<std::string> calls;
  // Counts the connections made and doubles as the id of the newest, so the first one logs as
  // "1:".
  int connects = 0;
  // Failures of the next connections' operations and pings, in order of connecting.
  struct Link {
    // Stays set for the life of the link, so each operation on it fails alike and a repeat can
    // only succeed on another connection.
    std::optional<CoreError> op_error;
    bool ping_ok = true;
  };
  // Taken from the front, one for each connection made. Once it is empty, further connections get
  // a default Link, which works and answers pings.
  std::deque<Link> next_links;
  // Has no effect until one connection has been made, so a test may set it before wrapped() and
  // still get its first transport.
  std::optional<CoreError> connect_error;
};

// Answers from its Link instead of a server and logs into a Script it only refers to, which must
// outlive it. Operations go through step(), so one op_error decides them all; keepalive and close
// log on their own.
class ScriptedTransport final : public Transport {
 public:
  TransportFeatures features() const override { return {}; }
  ScriptedTransport(Script& s, int id, Script::Link link) : s_(s), id_(id), link_(std::move(link)) {}

  Result<std::vector<FileEntry>> list(const std::string& p) override {
    if (auto e = step("list " + p)) return *e;
    FileEntry e;
    // The id in the name lets a test tell from the result alone which connection answered.
    e.name = "from-" + std::to_string(id_);
    return std::vector<FileEntry>{e};
  }
  Result<std::uint64_t> download(const std::string& r, const std::string&, const ProgressFn& f) override {
    if (auto e = step("download " + r)) return *e;
    // Calls f once with 7 of 7 bytes, so f must hold a function even when the caller asked for no
    // progress. A false from it turns the result into cancelled.
    return f(7, 7) ? std::uint64_t{7} : Result<std::uint64_t>(CoreError::cancelled());
  }
  Result<std::uint64_t> upload(const std::string&, const std::string& r, const ProgressFn&,
                               const TransferOptions&) override {
    if (auto e = step("upload " + r)) return *e;
    return std::uint64_t{9};
  }
  Status mkdir(const std::string& p) override { return status("mkdir " + p); }
  Status remove_file(const std::string& p) override { return status("remove_file " + p); }
  Status remove_dir(const std::string& p) override { return status("remove_dir " + p); }
  Status rename(const std::string& a, const std::string& b) override { return status("rename " + a + " " + b); }
  Status keepalive() override {
    // Does not go through step(), so op_error leaves the ping alone: a link can fail its
    // operations and still prove alive.
    s_.calls.push_back(std::to_string(id_) + ":keepalive");
    if (link_.ping_ok) return ok_status();
    return CoreError::connection("[Session(-7)] unable to send keepalive message");
  }
  Result<ExecOutput> exec(const std::string& c) override {
    if (auto e = step("exec " + c)) return *e;
    return ExecOutput{.exit_code = 0, .stdout_text = "ran", .stderr_text = ""};
  }
  void close() override { s_.calls.push_back(std::to_string(id_) + ":close"); }

 private:
  std::optional<CoreError> step(const std::string& what) {
    // Logged before the outcome is known, so failed attempts appear in calls as well.
    s_.calls.push_back(std::to_string(id_) + ":" + what);
    return link_.op_error;
  }
  Status status(const std::string& what) {
    if (auto e = step(what)) return *e;
    return ok_status();
  }
  Script& s_;
  int id_;
  Script::Link link_;
};

Connector scripted_connector(Script& s) {
  // The wrapper calls this again on a reconnect, long after wrapped() has returned, so the Script
  // is captured by reference and must outlive the transport.
  return [&s](const ConnectConfig&) -> Result<std::unique_ptr<Transport>> {
    // A refused connect takes no Link and leaves connects as it was, so the next successful one
    // still gets the next id.
    if (s.connects > 0 && s.connect_error) return *s.connect_error;
    Script::Link link;
    if (!s.next_links.empty()) {
      link = s.next_links.front();
      s.next_links.pop_front();
    }
    ++s.connects;
    return std::unique_ptr<Transport>(std::make_unique<ScriptedTransport>(s, s.connects, link));
  };
}

std::unique_ptr<Transport> wrapped(Script& s) {
  ConnectConfig config;
  config.host = "127.0.0.1";
  auto r = connect_with_reconnect(config, scripted_connector(s));
  // An ASSERT would not compile here, because it returns without a value from a function that must
  // return one.
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

const CoreError kLost = CoreError::connection("[Session(-43)] connection lost");
const CoreError kMissing = CoreError::protocol("[SFTP(2)] no such file");

TEST(ReconnectRule, AnswersThatCannotMeanADeadLinkComeBackWithoutAPing) {
  const std::vector<CoreError> answers = {CoreError::auth("[Session(-18)] refused"), CoreError::cancelled(),
                                          CoreError::not_implemented("x"), CoreError::unknown_host_key("SHA256:abc"),
                                          CoreError::host_key_mismatch("SHA256:def")};
  for (const CoreError& answer : answers) {
    Script s;
    // The ping is set to fail, so a wrapper that pinged after all would show "1:keepalive" in
    // calls and go on to reconnect.
    s.next_links = {{answer, false}};
    auto t = wrapped(s);
    Status r = t->mkdir("/d");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), answer);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"1:mkdir /d"})) << format_core_error(answer);
    EXPECT_EQ(s.connects, 1);
  }
}

TEST(ReconnectRule, AFailureOnALiveLinkCostsOnePingAndIsReturnedUnchanged) {
  // kLost is among them on purpose: even an error that reads like a lost connection is returned as
  // it is when the ping succeeds.
  for (const CoreError& err : {kMissing, kLost, CoreError::io_message("disk full")}) {
    Script s;
    s.next_links = {{err, true}};
    auto t = wrapped(s);
    auto r = t->list("/gone");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), err);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"1:list /gone", "1:keepalive"}));
    EXPECT_EQ(s.connects, 1);
  }
}

TEST(ReconnectRule, ADeadLinkIsReplacedAndTheOperationRepeatedOnceWhateverTheRetryGives) {
  struct Case {
    const char* name;
    std::optional<CoreError> retry_error;
  } cases[] = {{"retry succeeds", std::nullopt}, {"retry fails", kMissing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    // The first Link goes to the connection wrapped() makes, the second to its replacement.
    s.next_links = {{kLost, false}, {c.retry_error, true}};
    auto t = wrapped(s);
    auto r = t->list("/a");
    if (c.retry_error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.retry_error);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value().at(0).name, "from-2");
    }
    // Later calls use the new connection, with no second retry in between.
    (void)t->rename("/x", "/y");
    std::vector<std::string> expected = {"1:list /a", "1:keepalive", "2:list /a", "2:rename /x /y"};
    // In the failing case link 2 still holds kMissing, so the rename fails too and costs a ping of
    // its own. That ping succeeds, so no third connection is made.
    if (c.retry_error) expected.push_back("2:keepalive");
    EXPECT_EQ(s.calls, expected);
  }
}

TEST(ReconnectRule, AFailedReconnectReturnsItsOwnErrorAndKeepsTheOldConnection) {
  Script s;
  s.next_links = {{kLost, false}};
  // Applies only to the reconnect, since wrapped() makes the first connection while connects is
  // still 0.
  s.connect_error = CoreError::connection("127.0.0.1:1 refused the connection \u2014 nothing is listening on port 1");
  auto t = wrapped(s);
  Status r = t->remove_file("/f");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), *s.connect_error);
  // The next operation starts again on the old connection, pings it and tries again.
  s.connect_error.reset();
  s.next_links = {{std::nullopt, true}};
  EXPECT_TRUE(t->remove_dir("/e").ok());
  // Link 1 still carries kLost and a failing ping, so remove_dir fails there first, pings, and is
  // then repeated on connection 2, which now can be made.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"1:remove_file /f", "1:keepalive", "1:remove_dir /e", "1:keepalive",
                                               "2:remove_dir /e"}));
}

TEST(ReconnectRule, KeepaliveAndCloseArePassedOnWithoutRetry) {
  Script s;
  s.next_links = {{kLost, false}};
  auto t = wrapped(s);
  EXPECT_FALSE(t->keepalive().ok());
  t->close();
  // The ping failed, yet there is no second ping and no new connection: a keepalive reports the
  // state of the link and does not repair it.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"1:keepalive", "1:close"}));
  EXPECT_EQ(s.connects, 1);
}

TEST(ReconnectRule, DownloadWithoutProgressReconnectsThroughTheWrappersDownload) {
  Script s;
  s.next_links = {{kLost, false}, {std::nullopt, true}};
  auto t = wrapped(s);
  auto r = t->download_no_progress("/big", "/tmp/unused");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 7u);
  // Both attempts log as plain downloads, so the retry covers the form without progress as well.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"1:download /big", "1:keepalive", "2:download /big"}));
}

TEST(ReconnectRule, ExecOnABrokenLinkIsNotRunAgainButTheSessionIsRestored) {
  Script s;
  s.next_links = {{kLost, false}, {std::nullopt, true}};
  auto t = wrapped(s);
  auto r = t->exec("rm -rf old");
  ASSERT_FALSE(r.ok());
  // The caller gets the error of the command itself, although a new connection could be made,
  // because the command may already have run on the server.
  EXPECT_EQ(r.error(), kLost);
  auto next = t->list("/");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value().at(0).name, "from-2");
  // There is no "2:exec" entry, and the list goes straight to connection 2 without trying the dead
  // link first.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"1:exec rm -rf old", "1:keepalive", "2:list /"}));
}

TEST(ReconnectRule, AFirstConnectFailureIsReturnedUnchanged) {
  const CoreError refused = CoreError::connection("cannot resolve host \u201cnowhere.invalid\u201d");
  ConnectConfig config;
  // This connector fails on its very first call, which scripted_connector cannot do, so no
  // transport ever exists to ping or retry on.
  auto r = connect_with_reconnect(config,
                                  [&](const ConnectConfig&) -> Result<std::unique_ptr<Transport>> { return refused; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refused);
}

}  // namespace
}  // namespace wendrel
