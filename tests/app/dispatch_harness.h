#pragma once
// The application's command road without a window: a recording shell, the
// sessions table, the async pool and a dispatcher with every registered
// command body. call() sends one command and waits (bounded) for its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/fake_shell.h"
#include "commands/register_all.h"
#include "dispatch/dispatcher.h"
#include "runtime/async_pool.h"
#include "sessions/sessions.h"

namespace wendrel::app::test_harness {

struct Answer {
  bool ok = false;
  nlohmann::json value;
};

struct DispatchHarness {
  DispatchHarness() { register_all_commands(registry); }

  std::future<Answer> send(const std::string& name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    CommandRequest req;
    req.name = name;
    req.args = std::move(args);
    req.window = "main";
    req.error_objects = error_objects;
    req.reply = [promise](bool ok, nlohmann::json v) { promise->set_value({ok, std::move(v)}); };
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(req))) << name;
    return promise->get_future();
  }

  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
              std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto fut = send(name, std::move(args));
    if (fut.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return fut.get();
  }

  // Connects with the form, trusting this host-key fingerprint when one is
  // given; expects a connection and answers its session id.
  std::uint32_t open_session(const nlohmann::json& form, const std::optional<std::string>& trust = std::nullopt) {
    nlohmann::json args = {{"form", form}};
    if (trust) args["trustFingerprint"] = *trust;
    auto r = call("connect_session", std::move(args));
    EXPECT_EQ(r.value.value("status", ""), "connected") << r.value.dump();
    return r.value.value("session_id", 0u);
  }

  // Failures come as the shell takes them, {"message", "reason", "code"},
  // instead of the bare text.
  bool error_objects = false;
  fakes::FakeShell shell;
  Sessions sessions;
  AsyncPool pool;
  CommandRegistry registry;
  Dispatcher dispatcher{shell, sessions, registry, pool};
};

}  // namespace wendrel::app::test_harness
