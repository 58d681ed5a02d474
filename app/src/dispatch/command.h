#pragma once
// A command as it is declared, once: its name, how it runs (inline or as a
// task, on a lane of its own or not), its arguments as a struct of its own
// whose members name their keys, and its body. The registry keeps every
// declared command; the page's command map in web/src/lib/bridge.ts is checked
// against that same list by the app tests.
//
// An argument struct lists its members with their keys in decoding order:
//
//   struct SessionPath {
//     std::uint32_t session_id = 0;
//     std::string path;
//     static auto fields() { return std::tuple{arg("sessionId", &SessionPath::session_id),
//                                              arg("path", &SessionPath::path)}; }
//   };
//   registry.add("list_remote", RunKind::Task, [](CommandContext& c, const SessionPath& a) { ... });
//
// A member's type gives its kind: std::string, bool, std::uint16_t,
// std::uint32_t, std::uint64_t, std::optional of std::string, std::int32_t or
// bool (the key may be left out or null), std::vector<std::string>, and a
// record (nlohmann::json, declared with record() and its decoder). A path or
// a name is declared with path_arg(): the page sends it in the reversible
// text form of names that are not UTF-8, and the body gets its bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/args.h"
#include "dispatch/reply.h"

namespace wendrel::app {

class Shell;
class Sessions;

enum class RunKind : std::uint8_t {
  Inline,  // decoded and run on the UI thread before the dispatcher returns
  Task,    // moved into a task on the async runtime, which replies when it ends
};

struct CommandInfo {
  const char* name = "";
  RunKind run = RunKind::Inline;
  std::vector<ArgSpec> args;  // in decoding order
  // 0: none. Else the command's calls run on a lane of their own on the task
  // pool, in order, at most `lane` at once: an inline command whose work can
  // wait on something outside the process (the session bus, a child process,
  // a long walk of the disk, an fsync) leaves the UI thread this way, and a
  // task command whose calls must take turns is bounded by it.
  std::size_t lane = 0;
};

// What a body may use besides its arguments.
struct CommandContext {
  Shell& shell;
  Sessions& sessions;
  std::string window;  // the calling window's label
};

// A command ready to run: its declaration, and its arguments' decoding bound
// to its body.
struct Command : CommandInfo {
  // Decodes the call's arguments into the command's struct and runs the body
  // with them; the first key that does not decode rejects the call instead,
  // with the dispatcher's text.
  std::function<Reply(CommandContext& ctx, const nlohmann::json& args)> invoke;
  // The same decoding without the body: the struct as JSON by key (a value
  // left out as null), or the same rejection. It lets a check see what a body
  // is given.
  std::function<Reply(const nlohmann::json& args)> decoded_args;
};

// A command without arguments.
struct NoArgs {
  static auto fields() { return std::tuple<>{}; }
};

// One member of an argument struct and its key.
template <class Args, class T>
struct ArgField {
  const char* key;
  T Args::*member;
  const char* record = nullptr;
  RecordDecoder decoder = nullptr;
  bool name_bytes = false;
};

template <class Args, class T>
ArgField<Args, T> arg(const char* key, T Args::*member) {
  static_assert(!std::is_same_v<T, nlohmann::json>, "a record argument names its record: declare it with record()");
  return {key, member};
}

// A path or name: a text, an optional text or a list of texts whose page
// form is turned back into the bytes it names before the body sees it.
template <class Args, class T>
ArgField<Args, T> path_arg(const char* key, T Args::*member) {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
                    std::is_same_v<T, std::vector<std::string>>,
                "a path is a text, an optional text or a list of texts");
  return {key, member, nullptr, nullptr, true};
}

// A record argument: an object with the record's keys or an array of its
// fields in order, checked by `decoder` (the record's name goes into the
// mismatch text).
template <class Args>
ArgField<Args, nlohmann::json> record(const char* key, nlohmann::json Args::*member, const char* name,
                                      RecordDecoder decoder) {
  return {key, member, name, decoder};
}

namespace command_detail {

template <class T>
constexpr ArgKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>) return ArgKind::Text;
  else if constexpr (std::is_same_v<T, bool>) return ArgKind::Bool;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return ArgKind::U16;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return ArgKind::U32;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return ArgKind::U64;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return ArgKind::OptText;
  else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) return ArgKind::OptI32;
  else if constexpr (std::is_same_v<T, std::optional<bool>>) return ArgKind::OptBool;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return ArgKind::TextList;
  else if constexpr (std::is_same_v<T, nlohmann::json>) return ArgKind::Record;
  else static_assert(!sizeof(T), "no argument kind for this member type");
}

// The decoded value into the member (its kind decided what the value holds).
template <class T>
void assign(T& member, ArgValue&& v) {
  if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
                std::is_same_v<T, std::uint64_t>) {
    member = static_cast<T>(std::get<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
    if (std::holds_alternative<std::monostate>(v)) member = std::nullopt;
    else member = static_cast<std::int32_t>(std::get<std::int64_t>(v));
  } else if constexpr (std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::optional<bool>>) {
    if (std::holds_alternative<std::monostate>(v)) member = std::nullopt;
    else member = std::get<typename T::value_type>(std::move(v));
  } else {
    member = std::get<T>(std::move(v));
  }
}

template <class T>
nlohmann::json as_json(const T& member) {
  if constexpr (std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::optional<bool>> ||
                std::is_same_v<T, std::optional<std::int32_t>>) {
    return member ? nlohmann::json(*member) : nlohmann::json(nullptr);
  } else {
    return nlohmann::json(member);
  }
}

template <class Args, class T>
ArgSpec spec_of(const ArgField<Args, T>& f) {
  return {f.key, kind_of<T>(), f.record, f.decoder, f.name_bytes};
}

template <class Args>
std::vector<ArgSpec> specs() {
  return std::apply([](const auto&... f) { return std::vector<ArgSpec>{spec_of(f)...}; }, Args::fields());
}

// Decodes every member in order; the first rejection stops it.
template <class Args>
std::optional<std::string> decode(std::string_view command, const nlohmann::json& args, Args& out) {
  std::optional<std::string> err;
  const auto one = [&](const auto& field) {
    ArgValue v;
    err = decode_value(command, args, spec_of(field), v);
    if (!err) assign(out.*field.member, std::move(v));
    return err.has_value();
  };
  std::apply([&](const auto&... f) { (void)(one(f) || ...); }, Args::fields());
  return err;
}

template <class Args>
nlohmann::json to_json(const Args& a) {
  nlohmann::json out = nlohmann::json::object();
  std::apply([&](const auto&... f) { ((out[f.key] = as_json(a.*f.member)), ...); }, Args::fields());
  return out;
}

// The argument struct of a body: the type of its second parameter.
template <class F>
struct BodyArgs : BodyArgs<decltype(&F::operator())> {};
template <class C, class A>
struct BodyArgs<Reply (C::*)(CommandContext&, const A&) const> {
  using type = A;
};
template <class A>
struct BodyArgs<Reply (*)(CommandContext&, const A&)> {
  using type = A;
};

}  // namespace command_detail

class CommandRegistry {
 public:
  // Declares a command with its body; the body's second parameter is the
  // command's argument struct. A name declared twice, or a key twice in one
  // struct, is a bug.
  template <class Body>
  void add(const char* name, RunKind run, Body body) {
    add(name, run, 0, std::move(body));
  }
  template <class Body>
  void add(const char* name, RunKind run, std::size_t lane, Body body) {
    using Args = typename command_detail::BodyArgs<std::decay_t<Body>>::type;
    Command c;
    c.name = name;
    c.run = run;
    c.lane = lane;
    c.args = command_detail::specs<Args>();
    c.invoke = [name, body = std::move(body)](CommandContext& ctx, const nlohmann::json& json) -> Reply {
      Args a{};
      if (auto err = command_detail::decode(name, json, a)) return Reply::fail(std::move(*err));
      return body(ctx, std::as_const(a));
    };
    c.decoded_args = [name](const nlohmann::json& json) -> Reply {
      Args a{};
      if (auto err = command_detail::decode(name, json, a)) return Reply::fail(std::move(*err));
      return Reply::success(command_detail::to_json(a));
    };
    add(std::move(c));
  }
  // A command made ready elsewhere (a check that keeps a command's
  // declaration and gives it a body of its own).
  void add(Command command);

  // The command with exactly this name (byte for byte), or null. The length
  // picks the candidates, so unknown lengths need no comparison.
  const Command* find(std::string_view name) const;
  // Every command in the order declared.
  const std::vector<Command>& commands() const { return commands_; }

 private:
  static constexpr std::size_t kMaxNameLength = 24;
  std::vector<Command> commands_;
  std::array<std::vector<std::size_t>, kMaxNameLength + 1> by_length_;
};

}  // namespace wendrel::app
