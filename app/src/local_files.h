#pragma once
// The local pane's file commands and the home-folder helpers. Paths are the
// front-end's texts, used as they stand. Failures are the system's error text
// ("<message> (os error <code>)").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wendrel::app {

// A command's answer: a JSON text, or an error text.
struct LocalReply {
  std::optional<std::string> json;
  std::string error;
  static LocalReply ok(std::string json_text) { return {std::move(json_text), {}}; }
  static LocalReply fail(std::string text) { return {std::nullopt, std::move(text)}; }
  static LocalReply null() { return ok("null"); }
};

std::string home_dir();
std::string expand_home(const std::string& path);
std::string parent_local(const std::string& path);
bool local_is_dir(const std::string& path);
LocalReply local_mkdir(const std::string& path);
LocalReply local_delete(const std::string& path, bool is_dir);
LocalReply local_rename(const std::string& from, const std::string& to);
LocalReply local_read_text(const std::string& path);
LocalReply list_local(const std::string& path);
LocalReply reveal_path(const std::string& path);
LocalReply open_ssh_terminal(const std::string& host, std::uint16_t port, const std::string& user);
// Opens a local file with the desktop's default program; failures are ignored.
void open_with_default_app(const std::string& path);

// Starts argv detached (no shell); the child is reaped in the background.
// Returns the system's error text when it could not be started.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace wendrel::app
