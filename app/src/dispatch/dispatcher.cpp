/*
 * Keeps the declared commands and carries each call from its name to its one reply. A call is
 * looked up, placed on a lane, on the calling thread or on the pool, and then goes through the
 * same run step, which decodes, calls the body and answers. Queued work holds plain pointers to
 * the dispatcher and the command, so both must outlive it, and declaring has to be finished before
 * calls arrive.
 */
#include "dispatch/dispatcher.h"

#include <stdexcept>

#include "dispatch/page_text.h"
#include "runtime/async_pool.h"
#include "runtime/failure.h"

namespace wendrel::app {

void CommandRegistry::add(Command command) {
  const std::size_t length = std::char_traits<char>::length(command.name);
  if (length > kMaxNameLength) throw std::logic_error(std::string("command name too long: ") + command.name);
  if (find(command.name)) throw std::logic_error(std::string("command declared twice: ") + command.name);
  for (std::size_t i = 0; i < command.args.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (std::string_view(command.args[i].key) == command.args[j].key)
        throw std::logic_error(std::string("argument key declared twice in ") + command.name + ": " +
                               command.args[i].key);
  // The position is taken before the push, so it is the new command's own. Positions stay right
  // when the vector grows, whereas a pointer from find() does not survive a later add().
  by_length_[length].push_back(commands_.size());
  commands_.push_back(std::move(command));
}

const Command* CommandRegistry::find(std::string_view name) const {
  if (name.size() > kMaxNameLength) return nullptr;
  for (std::size_t i : by_length_[name.size()])
    if (name == commands_[i].name) return &commands_[i];
  return nullptr;
}

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

Dispatcher::Dispatcher(Shell& shell, Sessions& sessions, const CommandRegistry& registry, AsyncPool& pool)
    : shell_(shell), sessions_(sessions), registry_(registry), pool_(pool), off_loop_(pool) {}

bool Dispatcher::invoke_handler(CommandRequest request) {
  const Command* command = registry_.find(request.name);
  if (!command) return false;
  // The lane is tested before the run kind, so an inline command with a lane leaves the calling
  // thread too.
  if (command->lane > 0) {
    off_loop_.run(
        command->name, [this, command, req = std::move(request)]() mutable { run(*command, req); }, command->lane);
  } else if (command->run == RunKind::Inline) {
    run(*command, request);
  } else {
    pool_.spawn([this, command, req = std::move(request)]() mutable { run(*command, req); });
  }
  return true;
}

void Dispatcher::run(const Command& command, CommandRequest& request) {
  auto reply = std::move(request.reply);
  request.reply = nullptr;
  const bool objects = request.error_objects;
  // Every answer leaves with its names in their page form.
  auto answer = [&](Reply r) {
    // The value is read only on success; a failure becomes an object or bare text, as the caller
    // asked.
    nlohmann::json out = r.ok() ? std::move(*r.value) : objects ? error_object(r) : nlohmann::json(std::move(r.error));
    to_page_text(out);
    reply(r.ok(), std::move(out));
  };
  // The dispatcher's own refusals carry no reason.
  if (request.bytes_payload && !command.args.empty()) {
    const char* key = command.args.front().key;
    answer(Reply::fail("invalid args `" + std::string(key) + "` for command `" + command.name + "`: command " +
                       command.name + " expected a value for key " + key + " but the IPC call used a bytes payload"));
    return;
  }
  Reply outcome = Reply::null();
  try {
    CommandContext ctx{shell_, sessions_, request.window};
    outcome = command.invoke(ctx, request.args);
  } catch (...) {
    // An unrecoverable failure in a body is reported like any other, and the
    // page's call is answered so it does not wait forever.
    report_current_exception();
    outcome = Reply::fail(std::string(command.name) + " failed unexpectedly");
  }
  // Outside the try, so an exception thrown while replying cannot lead to a second answer.
  answer(std::move(outcome));
}

nlohmann::json error_object(const Reply& failed) {
  // An empty reason is sent as "Other", while an empty code leaves its key out.
  nlohmann::json out = {{"message", failed.error}, {"reason", failed.reason.empty() ? "Other" : failed.reason}};
  if (!failed.code.empty()) out["code"] = failed.code;
  return out;
}

}  // namespace wendrel::app
