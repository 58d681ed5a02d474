#pragma once
// The GTK 3 + WebKitGTK shell: windows by label, the page served from the
// application's own scheme, the command bridge, events, file drops,
// notifications and the close guard's hooks.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shell_api.h"
#include "startup/window_state.h"

namespace wendrel::app {
class Dispatcher;
}

namespace wendrel::shell {

// The page origin: the application's own scheme and host.
inline constexpr const char* kScheme = "wendrel";
inline constexpr const char* kOrigin = "wendrel://localhost";

struct ShellOptions {
  bool automation = false;  // started by WebKitWebDriver
  std::string data_dir;     // web storage lives under it
  std::string cache_dir;
  std::string window_state_file;
};

class GtkShell final : public app::Shell {
 public:
  explicit GtkShell(ShellOptions options);
  ~GtkShell() override;

  void set_dispatcher(app::Dispatcher* d) { dispatcher_ = d; }
  // Creates the main window on "index.html".
  void create_main_window();
  // A line for the log once it is open: why the window is drawn the way it
  // is, when that differs from WebKit's default; else "".
  const std::string& rendering_note() const { return rendering_note_; }
  // Runs the event loop; answers the exit code asked for.
  int run_loop();

  // app::Shell
  void emit_all(const std::string& event, const nlohmann::json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  bool window_exists(const std::string& label) override;
  void unminimize_window(const std::string& label) override;
  void show_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  std::optional<std::string> create_window(const app::WindowSpec& spec) override;
  std::optional<std::string> notify(const std::string& title, const std::string& body) override;
  void exit_app(int code) override;
  std::optional<std::string> pick_file(const std::string& title, const std::string& start_folder) override;
  std::optional<std::string> start_drag_out(const std::string& label, std::vector<std::string> paths,
                                            std::shared_ptr<app::DragOutAnswer> answer) override;

  // Sends an event to one window (posted to the UI loop).
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload);

  struct Window {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkShell* shell = nullptr;
    std::string bridge_key;  // what the main frame's bridge sends with each call
    app::WindowState state;
  };

 private:
  Window* find(const std::string& label);
  Window* make_window(const app::WindowSpec& spec, bool is_main);
  // Queues an event for its window(s) ("" for all); the first one queued
  // since the last delivery asks the UI loop for one.
  void queue_event(std::string label_or_all, std::string event, nlohmann::json payload);
  // Delivers the queued events now, or once kDeliveryGapUs have passed since
  // the last delivery.
  void deliver_paced();
  // Delivers every queued event, in order, as one script per window.
  void deliver_queued();
  void remember_state(Window& w);
  void save_states();
  // Waits (briefly) until every open page has run what it queued before the quit.
  void settle_pages();

  static void on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  // Draws the toolkit's own parts of the pages (the pop-up lists of select
  // fields) in the pages' scheme: "dark", "light", or "system" for the
  // desktop's own choice.
  void set_color_scheme(const std::string& scheme);

  // Events from any thread waiting for the UI loop. A batch of thousands of
  // small files sends several events per file: delivered one script each,
  // they kept a page busy for seconds, and its commands' answers and the
  // user's clicks waited behind them; gathered, a page runs them in one go.
  //
  // The call each event becomes is written on the thread that emits it, so
  // the UI thread only joins the calls. A transfer's progress that has not
  // been delivered yet is replaced by its newer progress in place (the page
  // shows only the latest of each transfer, and the transfer's own later
  // events still come after it): a busy session's progress reaches the page
  // at most once a delivery per transfer.
  struct QueuedEvent {
    std::string target;  // a window's label, or "" for every window
    std::string call;    // the page's delivery call of the event
  };
  std::mutex queued_lock_;
  std::vector<QueuedEvent> queued_;  // guarded by queued_lock_
  // Where a transfer's undelivered progress sits in queued_: by the window
  // it goes to, the session and the transfer id. Guarded by queued_lock_.
  std::map<std::tuple<std::string, std::uint64_t, std::uint64_t>, std::size_t> queued_progress_;
  // Gathered per turn of the UI loop alone, a batch's events still went as
  // about a thousand scripts a second of two events each, every one a
  // message to the web process and a script to parse on the page's thread;
  // delivered at most once a frame, a script holds dozens.
  static constexpr gint64 kDeliveryGapUs = 16'000;
  gint64 last_delivery_us_ = 0;  // UI thread only

  ShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  app::Dispatcher* dispatcher_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  app::WindowStates states_;
  int exit_code_ = 0;
  bool loop_running_ = false;
  bool notify_ready_ = false;
  std::optional<gboolean> desktop_prefers_dark_;  // the setting before a page chose a scheme
  // Off when OpenGL is rendered on the CPU: the web views then draw without
  // accelerated compositing, which there only adds the rasteriser's work.
  bool composite_ = true;
  std::string rendering_note_;
};

}  // namespace wendrel::shell
