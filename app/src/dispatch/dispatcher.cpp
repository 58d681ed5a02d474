#include "dispatch/dispatcher.h"

#include <stdexcept>

#include "runtime/async_pool.h"
#include "runtime/failure.h"

namespace wendrel::app {

void CommandRegistry::add(const std::string& name, CommandBody body) {
  if (!find_command(name)) throw std::logic_error("no command " + name + " in the command table");
  bodies_[name] = std::move(body);
}

const CommandBody* CommandRegistry::find(const std::string& name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

Dispatcher::Dispatcher(Shell& shell, Sessions& sessions, const CommandRegistry& registry, AsyncPool& pool)
    : shell_(shell), sessions_(sessions), registry_(registry), pool_(pool), off_loop_(pool) {}

bool Dispatcher::invoke_handler(CommandRequest request) {
  const CommandInfo* info = find_command(request.name);
  if (!info) return false;
  if (info->lane > 0) {
    off_loop_.run(
        info->name, [this, info, req = std::move(request)]() mutable { run(*info, req); }, info->lane);
  } else if (info->run == RunKind::Inline) {
    run(*info, request);
  } else {
    pool_.spawn([this, info, req = std::move(request)]() mutable { run(*info, req); });
  }
  return true;
}

void Dispatcher::run(const CommandInfo& info, CommandRequest& request) {
  auto reply = std::move(request.reply);
  request.reply = nullptr;
  const bool objects = request.error_objects;
  // The dispatcher's own refusals carry no reason.
  auto answer = [&](Reply r) {
    if (r.ok()) reply(true, std::move(*r.value));
    else if (objects) reply(false, error_object(r));
    else reply(false, nlohmann::json(std::move(r.error)));
  };
  auto refuse = [&](std::string text) { answer(Reply::fail(std::move(text))); };
  DecodedArgs args;
  for (const ArgSpec& spec : info.args) {
    if (request.bytes_payload) {
      refuse("invalid args `" + std::string(spec.key) + "` for command `" + info.name + "`: command " + info.name +
             " expected a value for key " + spec.key + " but the IPC call used a bytes payload");
      return;
    }
    if (auto err = decode_arg(info.name, request.args, spec, args)) {
      refuse(*err);
      return;
    }
  }
  const CommandBody* body = registry_.find(info.name);
  if (!body) {
    refuse(std::string(info.name) + " is not available in this build yet");
    return;
  }
  Reply outcome = Reply::null();
  try {
    CommandContext ctx{shell_, sessions_, request.window};
    outcome = (*body)(ctx, args);
  } catch (...) {
    // An unrecoverable failure in a body is reported like any other, and the
    // page's call is answered so it does not wait forever.
    report_current_exception();
    outcome = Reply::fail(std::string(info.name) + " failed unexpectedly");
  }
  answer(std::move(outcome));
}

nlohmann::json error_object(const Reply& failed) {
  nlohmann::json out = {{"message", failed.error}, {"reason", failed.reason.empty() ? "Other" : failed.reason}};
  if (!failed.code.empty()) out["code"] = failed.code;
  return out;
}

}  // namespace wendrel::app
