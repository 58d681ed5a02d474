// The command dispatcher: every declared command answers, unknown names are
// left to the shell, arguments decode into each command's struct by their
// kinds, and task commands run off the calling thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "fake_shell.h"
#include "log/app_log.h"
#include "runtime/async_pool.h"
#include "runtime/failure.h"
#include "sessions/sessions.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// What one call gave. handled is the dispatcher's own return value; when it is false the other
// members keep their defaults.
struct Answer {
  bool handled = false;
  bool ok = false;
  json value;
  std::thread::id body_thread;
};

// Sends commands through a real Dispatcher with a fake shell. Tests about decoding and routing use
// `echo`; tests that need a body to block, count or throw fill a registry of their own with
// with_body. GoogleTest builds a new fixture for each test, so thread ids, shell events and
// registries do not carry over.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    // Every declared command with a body that echoes its decoded arguments,
    // so the decoding is seen as is.
    for (const Command& declared : command_table()) {
      // The body gets the raw JSON; decoded_args turns it into a reply that holds either the
      // decoded members or the rejection text. The decoder is copied into the lambda, so the body
      // does not depend on the loop variable.
      with_body(echo, declared.name, [this, decoded = declared.decoded_args](CommandContext&, const json& args) {
        {
          // Stored before decoding, so a call that is rejected for its arguments still tells which
          // thread it ran on. The lock is needed because task bodies write this from pool threads.
          std::lock_guard lock(mu);
          last_body_thread = std::this_thread::get_id();
        }
        return decoded(args);
      });
    }
  }

  // Adds the declared command `name` to the registry with a body of the test's own.
  static void with_body(CommandRegistry& registry, const char* name,
                        std::function<Reply(CommandContext&, const json&)> body) {
    const Command* declared = find_command(name);
    ASSERT_NE(declared, nullptr) << name;
    // Only the body is replaced. Run kind, lane and argument list stay as declared, so the
    // dispatcher routes the test's body just as it would the real one.
    Command c = *declared;
    c.invoke = std::move(body);
    registry.add(std::move(c));
  }

  // Sends one command and waits up to ten seconds for its reply. body_thread is the last id that a
  // body stored in the fixture, so it means something only for bodies that store one.
  Answer call(const CommandRegistry& registry, const std::string& name, json args, bool bytes = false) {
    Dispatcher d(shell, sessions, registry, pool);
    // Shared with the reply, so an answer that comes after the time limit still finds its promise.
    // A second answer to the same request would make set_value throw.
    auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
    CommandRequest req;
    req.name = name;
    req.args = std::move(args);
    req.bytes_payload = bytes;
    req.window = "main";
    req.reply = [promise](bool ok, json v) { promise->set_value({ok, std::move(v)}); };
    Answer a;
    a.handled = d.invoke_handler(std::move(req));
    // A name left to the shell is not expected to get a reply here, so waiting for one would only
    // use up the time limit.
    if (!a.handled) return a;
    auto fut = promise->get_future();
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return a;
    }
    auto [ok, v] = fut.get();
    a.ok = ok;
    a.value = v;
    std::lock_guard lock(mu);
    a.body_thread = last_body_thread;
    return a;
  }
  Answer call(const std::string& name, json args) { return call(echo, name, std::move(args)); }

  fakes::FakeShell shell;
  Sessions sessions;
  AsyncPool pool;
  CommandRegistry echo;
  std::mutex mu;
  std::thread::id last_body_thread;
};

TEST_F(DispatcherTest, EveryCommandOfTheTableIsHandledAndAnswersOnce) {
  // The table's size is pinned: a command added or removed changes this number, and also the count
  // of inline ones below if it is inline. With 38 inline, 40 are left to run otherwise.
  ASSERT_EQ(command_table().size(), 78u);
  int inline_count = 0;
  for (const auto& info : command_table()) {
    SCOPED_TRACE(info.name);
    inline_count += info.run == RunKind::Inline;
    Answer a = call(info.name, json::object());
    EXPECT_TRUE(a.handled);
    // Commands without required arguments accept the empty object and have nothing more to check.
    if (a.ok) continue;
    // A command with required arguments rejects the empty object by naming its first one.
    ASSERT_TRUE(a.value.is_string());
    // Taking the front entry also demands that a command with required arguments declares a
    // required one first; an optional one in front would make the expected text name the wrong
    // key.
    std::string key = info.args.front().key;
    std::string expected = "invalid args `" + key + "` for command `" + info.name + "`: command " + info.name +
                           " missing required key " + key;
    EXPECT_EQ(a.value.get<std::string>(), expected);
  }
  EXPECT_EQ(inline_count, 38);  // the two imports run as tasks
}

TEST_F(DispatcherTest, NamesNotInTheTableAreLeftToTheShell) {
  // Near misses of real names: other letter case, added spaces, one letter less or more. The
  // longest name here, set_unfinished_transfers, has 24 characters, so the 25-character ones go
  // just past it. The last one is built with its length, 7, to keep the NUL; a comparison that
  // stops at the NUL would take it for notify.
  for (const std::string& name : std::vector<std::string>{
           "Notify", "notify ", " notify", "", "notif", "list_remote2", "LIST_REMOTE", "set_unfinished_transfer",
           "set_unfinished_transferss", std::string(25, 'x'), std::string("notify\0", 7)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name, json::object()).handled);
  }
  EXPECT_EQ(command_not_found_text("Notify"), "Command Notify not found");
}

// A whole upload request for enqueue with these members added.
json enqueue_with(const json& extra) {
  json args = {{"sessionId", 1}, {"upload", true}, {"isDir", false}, {"name", "n"}, {"local", "l"}, {"remote", "r"}};
  // update replaces members that are already there, so `extra` can override one of the six as well
  // as add to them.
  args.update(extra);
  return args;
}

// The cases sit on the edges of each kind. An unsigned 32-bit n takes 4294967295 and refuses
// 4294967296; it also refuses 2.0, because a JSON float is not an integer even when it is whole. A
// signed overwrite takes -1 and refuses 2147483648. An optional argument that is absent or null
// decodes to null, but overwrite left out of a batch item becomes 0. A file may come as an object
// or as a [path, size] array, and both decode to the same object.
TEST_F(DispatcherTest, ArgumentsDecodeByTheirKinds) {
  struct Case {
    const char* command;
    // Texts holding a NUL carry the s suffix, which keeps the full length; a plain literal would
    // end at the NUL and the case would pass an ordinary string.
    json args;
    bool ok;
    // Objects are compared as dumped text, and nlohmann's json sorts their keys: an item written
    // as name, isDir, local, remote comes back as isDir, local, name, overwrite, remote.
    std::string expect;  // accepted: a decoded member as JSON "key=value"; rejected: start of the text
  } cases[] = {
      {"set_unfinished_transfers", {{"n", 4294967295u}}, true, "n=4294967295"},
      {"set_unfinished_transfers", {{"n", 0}}, true, "n=0"},
      {"set_unfinished_transfers",
       {{"n", -1}},
       false,
       "invalid args `n` for command `set_unfinished_transfers`: invalid value: a negative integer, expected an "
       "unsigned 32-bit integer"},
      {"set_unfinished_transfers",
       {{"n", 4294967296u}},
       false,
       "invalid args `n` for command `set_unfinished_transfers`: invalid value: an integer out of range"},
      {"set_unfinished_transfers", {{"n", 2.0}}, false, "invalid args `n` for command `set_unfinished_transfers`: "},
      {"set_unfinished_transfers", {{"n", "3"}}, false, "invalid args `n` for command `set_unfinished_transfers`: "},
      {"set_unfinished_transfers", {{"n", nullptr}}, false, "invalid args `n`"},
      {"enqueue",
       {{"sessionId", 1}},
       false,
       "invalid args `upload` for command `enqueue`: command enqueue missing required key upload"},
      {"enqueue",
       {{"sessionId", 1}, {"upload", 1}, {"isDir", false}, {"name", "n"}, {"local", "l"}, {"remote", "r"}},
       false,
       "invalid args `upload` for command `enqueue`: invalid type: an integer, expected a boolean"},
      {"enqueue",
       {{"sessionId", 1}, {"upload", true}, {"isDir", false}, {"name", "n"}, {"local", "l"}, {"remote", "r"}},
       true,
       "resume=null"},
      {"enqueue", enqueue_with({{"resume", nullptr}, {"overwrite", -1}}), true, "overwrite=-1"},
      {"enqueue", enqueue_with({{"overwrite", 2.5}}), false, "invalid args `overwrite` for command `enqueue`: "},
      {"enqueue", enqueue_with({{"overwrite", 2147483648u}}), false,
       "invalid args `overwrite` for command `enqueue`: "},
      {"enqueue_batch",
       {{"sessionId", 1},
        {"upload", true},
        {"items", json::array({{{"name", "n"}, {"isDir", false}, {"local", "l"}, {"remote", "r"}}})}},
       true,
       "items=[{\"isDir\":false,\"local\":\"l\",\"name\":\"n\",\"overwrite\":0,\"remote\":\"r\"}]"},
      {"enqueue_batch",
       {{"sessionId", 1},
        {"upload", true},
        {"items", json::array({{{"name", "n"}, {"isDir", true}, {"local", "l"}, {"remote", "r"}, {"overwrite", 2}}})}},
       true,
       "items=[{\"isDir\":true,\"local\":\"l\",\"name\":\"n\",\"overwrite\":2,\"remote\":\"r\"}]"},
      {"enqueue_batch",
       {{"sessionId", 1},
        {"upload", true},
        {"items", json::array({{{"name", "n"}, {"isDir", false}, {"local", "l"}}})}},
       false,
       "invalid args `items` for command `enqueue_batch`: missing field `remote`"},
      {"enqueue_batch",
       {{"sessionId", 1},
        {"upload", true},
        {"items", json::array({{{"name", "n"}, {"isDir", false}, {"local", "l\0/../x"s}, {"remote", "r"}}})}},
       false,
       "invalid args `items` for command `enqueue_batch`: invalid value: a string holding a NUL character"},
      {"enqueue_batch",
       {{"sessionId", 1},
        {"upload", true},
        {"items",
         json::array(
             {{{"name", "n"}, {"isDir", false}, {"local", "l"}, {"remote", "r"}, {"overwrite", 2147483648u}}})}},
       false,
       "invalid args `items` for command `enqueue_batch`: invalid value: an integer out of range"},
      {"enqueue_batch",
       {{"sessionId", 1}, {"upload", true}, {"items", {{"name", "n"}}}},
       false,
       "invalid args `items` for command `enqueue_batch`: invalid type: "},
      {"open_ssh_terminal", {{"host", "h"}, {"port", 65535}, {"user", "u"}}, true, "port=65535"},
      {"open_ssh_terminal",
       {{"host", "h"}, {"port", 65536}, {"user", "u"}},
       false,
       "invalid args `port` for command `open_ssh_terminal`: "},
      {"list_local", {{"path", "/tmp"}, {"unknown", 5}}, true, "path=\"/tmp\""},
      {"sync_plan",
       {{"sessionId", 1}, {"local", "l"}, {"remote", "r"}, {"direction", "upload"}, {"mirror", false}},
       true,
       "exclude=null"},
      {"sync_plan",
       {{"sessionId", 1}, {"local", "l"}, {"remote", "r"}, {"direction", "upload"}, {"mirror", false}, {"exclude", 5}},
       false,
       "invalid args `exclude` for command `sync_plan`: "},
      {"cancel_transfer", {{"sessionId", 1}, {"id", 18446744073709551615u}}, true, "id=18446744073709551615"},
      {"remote_compress",
       {{"sessionId", 1}, {"dir", "/"}, {"names", json::array()}, {"archive", "a.zip"}},
       true,
       "names=[]"},
      {"remote_compress",
       {{"sessionId", 1}, {"dir", "/"}, {"names", {"a", 1}}, {"archive", "a.zip"}},
       false,
       "invalid args `names` for command `remote_compress`: "},
      {"prepare_drag_out",
       {{"sessionId", 1}, {"files", {{{"path", "/a"}, {"size", 3}}}}},
       true,
       "files=[{\"path\":\"/a\",\"size\":3}]"},
      {"prepare_drag_out",
       {{"sessionId", 1}, {"files", json::array({json::array({"/a", 3})})}},
       true,
       "files=[{\"path\":\"/a\",\"size\":3}]"},
      {"prepare_drag_out",
       {{"sessionId", 1}, {"files", {{{"path", "/a"}}}}},
       false,
       "invalid args `files` for command `prepare_drag_out`: missing field `size`"},
      {"rename_sites", {{"renames", json::array({json::array({"a", "b"})})}}, true, "renames=[[\"a\",\"b\"]]"},
      {"rename_sites",
       {{"renames", json::array({json::array({"a"})})}},
       false,
       "invalid args `renames` for command `rename_sites`: "},
      {"home_local", {{"extra", true}}, true, ""},
      // A NUL inside a text would cut the path short at the system call.
      {"list_local",
       {{"path", "t4\0/../.."s}},
       false,
       "invalid args `path` for command `list_local`: invalid value: a string holding a NUL character, expected a "
       "string without NUL"},
      {"sync_plan",
       {{"sessionId", 1},
        {"local", "l"},
        {"remote", "r"},
        {"direction", "upload"},
        {"mirror", false},
        {"exclude", "*.o\0"s}},
       false,
       "invalid args `exclude` for command `sync_plan`: invalid value: a string holding a NUL character"},
      {"remote_compress",
       {{"sessionId", 1}, {"dir", "/"}, {"names", {"a", "b\0c"s}}, {"archive", "a.zip"}},
       false,
       "invalid args `names` for command `remote_compress`: invalid value: a string holding a NUL character, "
       "expected a string in the list without NUL"},
      // Arguments that are not an object: every required key is missing, optional ones are none.
      {"log_event", json::array({"info", "x"}), false,
       "invalid args `level` for command `log_event`: command log_event missing required key level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    Answer a = call(c.command, c.args);
    ASSERT_TRUE(a.handled);
    // The branches below read the value as an object or as a text, so the outcome has to be right
    // first. A failed ASSERT ends the whole test, and the cases after it do not run.
    ASSERT_EQ(a.ok, c.ok) << a.value.dump();
    if (c.ok) {
      // An empty expectation asks only that the arguments are accepted, as for home_local, which
      // has no member to compare.
      if (c.expect.empty()) continue;
      // Splits at the first '=' only, so the rest may hold any text. "port=65535" gives the key
      // port and the value 65535; a string value keeps its JSON quotes, as in path="/tmp".
      auto eq = c.expect.find('=');
      std::string key = c.expect.substr(0, eq);
      ASSERT_TRUE(a.value.contains(key)) << a.value.dump();
      EXPECT_EQ(a.value[key].dump(), c.expect.substr(eq + 1));
    } else {
      ASSERT_TRUE(a.value.is_string());
      // rfind from position 0 can match only at the very start, so this is a prefix test and the
      // expectation may leave out the end of the message.
      EXPECT_EQ(a.value.get<std::string>().rfind(c.expect, 0), 0u) << a.value.get<std::string>();
    }
  }
}

TEST_F(DispatcherTest, DecodingErrorsNeverRepeatTheValueReceived) {
  // One value for each way n can be wrong: a string, an integer above 4294967295, a negative one
  // and a fraction. Each rejection is worded separately, so each could leak in its own way.
  for (json secret : {json("hunter2-secret"), json(987654321012), json(-42424242), json(3.14159)}) {
    Answer a = call("set_unfinished_transfers", {{"n", secret}});
    ASSERT_FALSE(a.ok);
    std::string text = a.value.get<std::string>();
    EXPECT_EQ(text.find(secret.dump()), std::string::npos) << text;
    // dump() puts quotes around a string, so the search above would miss the bare text; this one
    // finds it without them.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  }
  Answer b = call("secret_set", {{"account", "a"}, {"password", 12345678}});
  EXPECT_EQ(b.value.get<std::string>().find("12345678"), std::string::npos);
  // A NUL leads to a different rejection than a wrong type, and the part before the NUL must not
  // show up in that text either.
  Answer c = call("secret_set", {{"account", "a"}, {"password", "hunter2\0tail"s}});
  ASSERT_FALSE(c.ok);
  EXPECT_EQ(c.value.get<std::string>().find("hunter2"), std::string::npos);
}

TEST_F(DispatcherTest, ARawBytesPayloadIsRejectedNamingTheFirstKey) {
  // The last argument marks the payload as raw bytes. The object is empty as well, but the text
  // must speak of the bytes payload and not of a missing key.
  Answer a = call(echo, "log_event", json::object(), true);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "invalid args `level` for command `log_event`: command log_event expected a value for key "
            "level but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, TaskCommandsRunOffTheCallingThreadAndInlineOnesOnIt) {
  // This thread stays alive, waiting in call(), while the task runs, so its id cannot have been
  // reused for a pool thread and the comparison is sound.
  auto caller = std::this_thread::get_id();
  Answer task = call("diagnostics", json::object());
  ASSERT_TRUE(task.ok);
  EXPECT_NE(task.body_thread, caller);
  Answer inl = call("log_dir", json::object());
  ASSERT_TRUE(inl.ok);
  EXPECT_EQ(inl.body_thread, caller);
}

TEST_F(DispatcherTest, InlineCommandsThatWaitOnTheOutsideRunOffTheCallingThreadInOrder) {
  // A notification server that hangs must not hold the caller: the call
  // returns at once and answers later; later calls of the same command keep
  // their order, and other inline commands still run on the caller.
  std::mutex gate_mu;
  // The gate: notify bodies wait here until `open` is set. gate_mu guards both `open` and `order`.
  std::condition_variable gate_cv;
  bool open = false;
  std::vector<std::string> order;
  CommandRegistry slow;
  with_body(slow, "notify", [&](CommandContext&, const json& args) {
    std::unique_lock lock(gate_mu);
    // The wait gives up after 20 seconds, so a failing test cannot hold a pool thread for good.
    // That limit is also longer than the ten seconds of call(), which the checks below rely on.
    gate_cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    order.push_back(args.at("title").get<std::string>());
    return Reply::null();
  });
  // These replace the echo bodies, so they have to store the thread id themselves for call() to
  // report it.
  for (const char* name : {"reveal_path", "local_delete", "known_hosts_remove", "save_prefs", "open_ssh_terminal"})
    with_body(slow, name, [this](CommandContext&, const json&) {
      std::lock_guard lock(mu);
      last_body_thread = std::this_thread::get_id();
      return Reply::null();
    });
  with_body(slow, "log_dir", [](CommandContext&, const json&) { return Reply::success(json("inline")); });
  Dispatcher d(shell, sessions, slow, pool);
  std::atomic<int> answered{0};
  const auto start = std::chrono::steady_clock::now();
  // Sent straight to the dispatcher, because call() would wait for an answer that the closed gate
  // holds back.
  for (const char* title : {"first", "second", "third"}) {
    CommandRequest req;
    req.name = "notify";
    req.args = {{"title", title}, {"body", "b"}};
    req.reply = [&](bool ok, json) { answered += ok; };
    ASSERT_TRUE(d.invoke_handler(std::move(req)));
  }
  // A body run on this thread would have waited 20 seconds at the gate, so returning within one
  // second shows that all three were handed over.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(answered.load(), 0);
  // Answers while the notify calls are still blocked, so inline commands do not queue behind them.
  Answer inl = call(slow, "log_dir", json::object());
  EXPECT_EQ(inl.value, "inline");
  auto caller = std::this_thread::get_id();
  // The gate is still closed here. If one of these commands shared a queue with notify, it would
  // wait behind the blocked body for up to 20 seconds, and call() would report after ten that it
  // never answered.
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, json>>{{"reveal_path", {{"path", "/tmp"}}},
                                                 {"local_delete", {{"path", "/nonexistent"}, {"isDir", true}}},
                                                 {"known_hosts_remove", {{"host", "h"}}},
                                                 {"save_prefs", {{"prefs", json::object()}}},
                                                 {"open_ssh_terminal", {{"host", "h"}, {"port", 22}, {"user", "u"}}}}) {
    SCOPED_TRACE(name);
    Answer a = call(slow, name, args);
    EXPECT_TRUE(a.handled);
    // The id is stored by the body, so without a successful answer it could be left from an
    // earlier call.
    if (a.ok) {
      EXPECT_NE(a.body_thread, caller);
    }
  }
  {
    // Set under the mutex, so a body that has just found the gate closed cannot miss the
    // notification before it starts to wait.
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  // Polls for up to 200 times 25 ms, five seconds, since the replies arrive on other threads. The
  // bodies and replies refer to this test's locals, which is why it waits for them before it ends.
  for (int i = 0; i < 200 && answered.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(answered.load(), 3);
  std::lock_guard lock(gate_mu);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(DispatcherTest, LocalListingsTakeTurnsOnAFewThreadsAndAllAnswer) {
  // A burst of local listings would otherwise run all at once, each holding
  // its listing, starving the UI thread; they take turns instead.
  std::atomic<int> now{0};
  // `now` counts the bodies running at this moment, and this is the highest such count seen.
  std::atomic<int> most{0};
  CommandRegistry counting;
  with_body(counting, "list_local", [&](CommandContext&, const json&) {
    int n = ++now;
    // Raises `most` to n without a lock. When another thread changes it first, the failed exchange
    // loads the new value into m and the test is made again. With n = 3 and m = 2 it stores 3; if
    // another thread has stored 4 meanwhile, m becomes 4 and the loop ends, so the maximum never
    // goes down.
    for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
    }
    // Holds the body long enough for others to overlap with it; bodies that return at once might
    // never be seen running together.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --now;
    return Reply::success(json::array());
  });
  Dispatcher d(shell, sessions, counting, pool);
  std::atomic<int> answered{0};
  for (int i = 0; i < 40; ++i) {
    CommandRequest req;
    req.name = "list_local";
    req.args = {{"path", "/tmp"}};
    req.reply = [&](bool ok, json) { answered += ok; };
    ASSERT_TRUE(d.invoke_handler(std::move(req)));
  }
  // Up to ten seconds. Even one at a time, 40 bodies of 20 ms need only about 0.8 seconds, so the
  // limit leaves room for a slow machine.
  for (int i = 0; i < 400 && answered.load() < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(answered.load(), 40);
  // Both bounds matter: more than one at a time shows that listings do run in parallel, and the
  // next check holds them to the lane of the declaration, which with_body copied.
  EXPECT_GT(most.load(), 1);
  EXPECT_LE(most.load(), static_cast<int>(find_command("list_local")->lane));
}

TEST_F(DispatcherTest, ATaskCommandRejectsAMissingArgumentFromItsTask) {
  Answer a = call("list_remote", {{"path", "/"}});
  EXPECT_TRUE(a.handled);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "invalid args `sessionId` for command `list_remote`: command list_remote missing required key "
            "sessionId");
  // The echo body stores its thread before it decodes, so this shows that the rejection was made
  // in the task and not on the caller.
  EXPECT_NE(a.body_thread, std::this_thread::get_id());
  // The declared body gets the same rejection before it runs.
  Answer real = call(all_commands(), "list_remote", {{"path", "/"}});
  ASSERT_FALSE(real.ok);
  EXPECT_EQ(real.value, a.value);
}

TEST_F(DispatcherTest, BlockedTasksDoNotStarveLaterOnes) {
  // Eight task commands that wait until released, then one more that must
  // still run at once.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  std::atomic<int> waiting{0};
  CommandRegistry blocking;
  with_body(blocking, "check_update", [&](CommandContext&, const json&) {
    ++waiting;
    std::unique_lock lock(gate_mu);
    gate_cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    return Reply::null();
  });
  with_body(blocking, "diagnostics", [](CommandContext&, const json&) { return Reply::success(json("ran")); });
  Dispatcher d(shell, sessions, blocking, pool);
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    CommandRequest req;
    req.name = "check_update";
    // Counts every answer, successful or not; this test is about the tasks getting to run and
    // finish.
    req.reply = [&](bool, json) { ++answered; };
    ASSERT_TRUE(d.invoke_handler(std::move(req)));
  }
  // The gate is still closed, and its 20-second wait outlasts the ten seconds of call(). If the
  // eight blocked tasks held every thread, this would fail as never answered.
  Answer a = call(blocking, "diagnostics", json::object());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "ran");
  {
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  for (int i = 0; i < 200 && answered.load() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(answered.load(), 8);
}

// An argument struct that names one key for two members.
struct TwoPaths {
  std::string path;
  std::string other;
  // Lists the JSON keys of the arguments, each with the member it fills. Both entries say "path",
  // which add() has to refuse.
  static auto fields() { return std::tuple{arg("path", &TwoPaths::path), arg("path", &TwoPaths::other)}; }
};

TEST_F(DispatcherTest, ACommandIsDeclaredOnceAndOnlyTheRegistryItIsInAnswersIt) {
  CommandRegistry empty;
  // diagnostics is in the command table, but the dispatcher answers only what is in the registry
  // it was given.
  EXPECT_FALSE(call(empty, "diagnostics", json::object()).handled);
  CommandRegistry twice;
  twice.add("diagnostics", RunKind::Task, [](CommandContext&, const NoArgs&) { return Reply::null(); });
  // The name alone decides: a second diagnostics is refused although its run kind differs from the
  // first.
  EXPECT_THROW(twice.add("diagnostics", RunKind::Inline, [](CommandContext&, const NoArgs&) { return Reply::null(); }),
               std::logic_error);
  // One character more than set_unfinished_transfers, which has 24 and is accepted. It is static
  // so that the characters outlive the registry, which is handed just a pointer to them.
  static const std::string too_long(25, 'x');
  EXPECT_THROW(
      twice.add(too_long.c_str(), RunKind::Inline, [](CommandContext&, const NoArgs&) { return Reply::null(); }),
      std::logic_error);
  EXPECT_THROW(twice.add("list_local", RunKind::Task, [](CommandContext&, const TwoPaths&) { return Reply::null(); }),
               std::logic_error);
  // The three refused commands left nothing behind; only the first diagnostics is in the registry.
  EXPECT_EQ(twice.commands().size(), 1u);
}

TEST_F(DispatcherTest, AFailingBodyIsReportedAndStillAnswered) {
  reset_log_path_for_tests();
  wendrel::test::TempDir dir("wendrel-dispatch");
  set_log_path(dir / "wendrel.log");
  // The reporter gets a pointer to this fixture's shell, so it is taken out again at the end,
  // before the shell is destroyed. The log path is put back for the same reason, before `dir` goes
  // out of scope.
  install_failure_reporter(&shell);
  CommandRegistry failing;
  with_body(failing, "diagnostics",
            [](CommandContext&, const json&) -> Reply { throw std::runtime_error("broken body"); });
  // The body throws on a pool thread, and the event and the log are read as soon as the answer is
  // in. The failure therefore has to be reported before the reply is sent.
  Answer a = call(failing, "diagnostics", json::object());
  ASSERT_FALSE(a.ok);
  // The caller learns only which command failed; the exception's own text goes to the
  // backend-error event and the log.
  EXPECT_EQ(a.value, "diagnostics failed unexpectedly");
  auto errors = shell.events_named("backend-error");
  ASSERT_EQ(errors.size(), 1u);
  // The message goes on with a place after "(at ", so only its start is compared.
  EXPECT_EQ(errors[0].second["message"].get<std::string>().rfind("broken body (at ", 0), 0u);
  EXPECT_NE(wendrel::test::read_file(dir / "wendrel.log").find(" panic broken body (at "), std::string::npos);
  install_failure_reporter(nullptr);
  reset_log_path_for_tests();
}

}  // namespace
}  // namespace wendrel::app
