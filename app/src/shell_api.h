#pragma once
// What the back end asks of the desktop shell. The GTK/WebKit layer implements
// it; tests use a recording fake, so commands run without a window.
//
// emit_all and run_on_main may be called from any thread: they only post work
// to the UI loop. notify may be called from any thread too: the dispatcher
// runs it off the UI thread, since the notification server may be slow to
// answer. Every other call is made on the UI thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wendrel::app {

class DragOutAnswer;

struct WindowSpec {
  std::string label;
  std::string page;  // e.g. "index.html#transfers"
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event to every window; posted to the UI loop, never run here.
  virtual void emit_all(const std::string& event, const nlohmann::json& payload) = 0;
  // Runs a function on the UI thread, later.
  virtual void run_on_main(std::function<void()> fn) = 0;

  virtual bool window_exists(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& label) = 0;
  virtual void show_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  // Creates a window; answers the shell's error text on failure.
  virtual std::optional<std::string> create_window(const WindowSpec& spec) = 0;

  // Shows a desktop notification; answers the notifier's error text on failure.
  virtual std::optional<std::string> notify(const std::string& title, const std::string& body) = 0;

  // Shows the open-file dialog in start_folder and waits until it closes;
  // answers the chosen local path, or nothing. Called from a worker thread,
  // never the UI thread (the dialog runs there).
  virtual std::optional<std::string> pick_file(const std::string& title, const std::string& start_folder) {
    (void)title;
    (void)start_folder;
    return std::nullopt;
  }

  // Starts a system drag of local files from the window `label`, offering
  // them for copying, and answers at once: an error text when the drag cannot
  // be started from here, else nothing. The drag runs on the UI thread; its
  // end is told through `answer` (exactly once, see DragOutAnswer). Called
  // from a worker thread.
  virtual std::optional<std::string> start_drag_out(const std::string& label, std::vector<std::string> paths,
                                                    std::shared_ptr<DragOutAnswer> answer) {
    (void)label;
    (void)paths;
    (void)answer;
    return std::string("dragging files out is not available");
  }

  // Ends the event loop; the process exits with this code.
  virtual void exit_app(int code) = 0;
};

// Sends an event to all windows: its name and its payload.
using EmitAll = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// The shell's emit_all as an EmitAll; the shell must outlive it.
inline EmitAll emit_all_of(Shell& shell) {
  return [&shell](const std::string& event, const nlohmann::json& payload) { shell.emit_all(event, payload); };
}

}  // namespace wendrel::app
