#include "gtk_shell.h"

#include <libnotify/notify.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>

#include "bridge_reply.h"
#include "bridge_script.h"
#include "dispatch/dispatcher.h"
#include "dispatch/page_text.h"
#include "drag_source.h"
#include "dragout/drag_answer.h"
#include "gl_renderer.h"
#include "icon.h"
#include "runtime/app_identity.h"
#include "runtime/failure.h"
#include "state/close_guard.h"
#include "web_scheme.h"

namespace wendrel::shell {

using app::kAppIdentifier;
using app::kAppVersion;
using app::kProductName;
namespace {

std::string dump_js(const nlohmann::json& v) {
  // ASCII-only JSON is a valid script literal.
  return v.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  app::run_guarded(p->fn);
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

void post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, free_posted);
}

bool same_origin(const char* uri) {
  if (!uri) return false;
  std::string u(uri);
  std::string o = std::string(kOrigin) + "/";
  return u.compare(0, o.size(), o) == 0;
}

// A fresh random key for a window's bridge, as hex digits.
std::string new_bridge_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes for the bridge key");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// Compares without stopping at the first difference.
bool same_key(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  bool let_through = true;
  app::run_guarded([&] { let_through = app::on_close_requested(*w->shell, w->label); });
  return let_through ? FALSE : TRUE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  if (!w->state.maximized && !w->state.fullscreen) {
    gtk_window_get_size(GTK_WINDOW(widget), &w->state.width, &w->state.height);
    gtk_window_get_position(GTK_WINDOW(widget), &w->state.x, &w->state.y);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  w->state.maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->state.fullscreen = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Only the application's own pages load; everything else (other
      // origins, dropped files, links) is refused.
      if (same_origin(uri)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(resp)) {
        webkit_policy_decision_ignore(decision);  // never a download
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

// The page shows its own menus; only a text field keeps the web view's
// editing menu (cut, copy, paste, select all). The page never prevents the
// right click there, so this is the only place that decides.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// window.close() of the page: the same close guard as the window's own close
// button.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  bool let_through = true;
  app::run_guarded([&] { let_through = app::on_close_requested(*w->shell, w->label); });
  if (let_through) gtk_widget_destroy(GTK_WIDGET(w->window));
}

// Files dropped from the desktop become the "file-drop" event of the window
// (paths and position in physical pixels); the web view never navigates to them.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  // Our own drag-out passing over the window is no drop from the desktop.
  if (is_own_drag(ctx)) {
    gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
  if (gtk_drag_dest_find_target(widget, ctx, nullptr) == GDK_NONE) return FALSE;
  GList* targets = gdk_drag_context_list_targets(ctx);
  bool has_uris = false;
  for (GList* t = targets; t; t = t->next) has_uris = has_uris || GDK_POINTER_TO_ATOM(t->data) == uris;
  if (!has_uris) return FALSE;
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (is_own_drag(ctx)) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
  GList* targets = gdk_drag_context_list_targets(ctx);
  for (GList* t = targets; t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uris) {
      gtk_drag_get_data(widget, ctx, uris, time);
      return TRUE;
    }
  }
  return FALSE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint, guint time,
                  gpointer user) {
  auto* w = static_cast<GtkShell::Window*>(user);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;  // not a file drop: the web view handles it
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  nlohmann::json paths = nlohmann::json::array();
  for (gchar** u = uris; *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file) {
      paths.push_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  int scale = gtk_widget_get_scale_factor(widget);
  if (!paths.empty())
    w->shell->emit_to(w->label, "file-drop", {{"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}});
}

}  // namespace

GtkShell::GtkShell(ShellOptions options) : options_(std::move(options)) {
  mark_ui_thread();
  // Before the web context: the probe's EGL display is gone again before
  // WebKit opens its own. WebKit's own variables, when set, decide instead.
  if (!std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") && !std::getenv("WEBKIT_FORCE_COMPOSITING_MODE")) {
    std::string renderer = egl_renderer(gdk_display_get_default());
    if (is_software_renderer(renderer)) {
      composite_ = false;
      rendering_note_ = "OpenGL renders on the CPU here (" + renderer + "): the window is drawn without compositing";
    }
  }
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (options_.data_dir + "/webdata").c_str(),
                                      "base-cache-directory", (options_.cache_dir + "/webcache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_web_scheme(context_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "wendrel");
                       webkit_application_info_set_version(info, 0, 5, 1);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                          auto* shell = static_cast<GtkShell*>(s);
                                          auto* w =
                                              shell->windows_.count("main") ? shell->windows_["main"].get() : nullptr;
                                          return w ? w->view : nullptr;
                                        }),
                                        self);
                     }),
                     this);
  }
  states_ = app::load_window_states(options_.window_state_file);
}

GtkShell::~GtkShell() {
  if (notify_ready_) notify_uninit();
  g_object_unref(context_);
}

GtkShell::Window* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkShell::Window* GtkShell::make_window(const app::WindowSpec& spec, bool is_main) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = spec.label;
  w->shell = this;
  w->content = webkit_user_content_manager_new();
  w->bridge_key = new_bridge_key();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(w->bridge_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, script);
  webkit_user_script_unref(script);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(w->content, signal.c_str(), G_CALLBACK(on_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kBridgeHandler, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!composite_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (std::getenv("WENDREL_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         w->content, "settings", settings, "is-controlled-by-automation",
                                         (is_main && options_.automation) ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), w);

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, spec.title.c_str());
  GList* icons = app_icon_list();
  gtk_window_set_icon_list(w->window, icons);
  g_list_free_full(icons, g_object_unref);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  w->state.width = spec.width;
  w->state.height = spec.height;
  if (auto it = states_.find(spec.label); it != states_.end()) {
    const auto& s = it->second;
    w->state = s;
    gtk_window_move(w->window, s.x, s.y);
  }
  gtk_window_set_default_size(w->window, std::max(w->state.width, spec.min_width),
                              std::max(w->state.height, spec.min_height));
  if (w->state.maximized) gtk_window_maximize(w->window);
  if (w->state.fullscreen) gtk_window_fullscreen(w->window);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     GtkShell* shell = win->shell;
                     std::string label = win->label;
                     shell->remember_state(*win);
                     shell->save_states();
                     g_object_unref(win->content);
                     shell->windows_.erase(label);
                     if (label == "main") {
                       shell->exit_code_ = 0;
                       if (shell->loop_running_) gtk_main_quit();
                     }
                   }),
                   w);

  std::string page = std::string(kOrigin) + "/" + spec.page;
  webkit_web_view_load_uri(w->view, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(w->window));
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  windows_[spec.label] = std::move(owned);
  return w;
}

void GtkShell::create_main_window() { make_window({"main", "index.html", kProductName, 1280, 820, 980, 600}, true); }

int GtkShell::run_loop() {
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  save_states();
  settle_pages();
  return exit_code_;
}

void GtkShell::settle_pages() {
  // What a page wrote to its storage goes from the web process to WebKit's
  // storage process, which commits it when this process is gone (also after
  // a signal). Before leaving, one script round trip per open page: what the
  // page queued before the quit has run and its writes have been sent.
  // Bounded, so a hung page cannot hold the exit.
  struct Waiting {
    int left = 0;
  };
  // Kept for good: an answer may still come after the deadline, and the
  // process ends right after this.
  auto* waiting = new Waiting();
  auto wait_until_answered = [waiting](gint64 budget_us) {
    const gint64 deadline = g_get_monotonic_time() + budget_us;
    while (waiting->left > 0 && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
  };
  for (auto& [label, w] : windows_) {
    ++waiting->left;
    webkit_web_view_evaluate_javascript(
        w->view, "0", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
            g_object_unref(v);
          --static_cast<Waiting*>(data)->left;
        },
        waiting);
  }
  wait_until_answered(500 * 1000);
}

void GtkShell::remember_state(Window& w) {
  w.state.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
  w.state.decorated = gtk_window_get_decorated(w.window);
  if (w.state.width > 0 && w.state.height > 0) states_[w.label] = w.state;
}

void GtkShell::save_states() {
  for (auto& [label, w] : windows_) remember_state(*w);
  if (!options_.window_state_file.empty()) app::save_window_states(options_.window_state_file, states_);
}

void GtkShell::queue_event(std::string target, std::string event, nlohmann::json payload) {
  // The progress of one transfer: the key its newer progress replaces it by.
  std::optional<std::tuple<std::string, std::uint64_t, std::uint64_t>> progress_of;
  if (event == "xfer" && payload.is_object() && payload.value("event", "") == "progress") {
    const auto session = payload.find("session");
    const auto id = payload.find("id");
    if (session != payload.end() && session->is_number_unsigned() && id != payload.end() && id->is_number_unsigned())
      progress_of.emplace(target, session->get<std::uint64_t>(), id->get<std::uint64_t>());
  }
  std::string call = std::string("window.") + kDeliverFunction + "(" + dump_js(event) + "," + dump_js(payload) + ");";
  bool first = false;
  {
    std::lock_guard<std::mutex> g(queued_lock_);
    first = queued_.empty();
    if (progress_of) {
      const auto [it, fresh] = queued_progress_.try_emplace(*progress_of, queued_.size());
      if (!fresh) {
        queued_[it->second].call = std::move(call);
        return;
      }
    }
    queued_.push_back({std::move(target), std::move(call)});
  }
  if (first) post([this] { deliver_paced(); });
}

void GtkShell::deliver_paced() {
  // queued_ stays non-empty until the delivery, so no second one is asked
  // for meanwhile; a lone event after a quiet spell goes at once.
  const gint64 wait_us = last_delivery_us_ + kDeliveryGapUs - g_get_monotonic_time();
  if (wait_us <= 0) {
    deliver_queued();
    return;
  }
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000),
      +[](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->deliver_queued();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkShell::deliver_queued() {
  last_delivery_us_ = g_get_monotonic_time();
  std::vector<QueuedEvent> events;
  {
    std::lock_guard<std::mutex> g(queued_lock_);
    events.swap(queued_);
    queued_progress_.clear();
  }
  // One script per window holds its events in order, each a call of its own
  // (the delivery function keeps a failing listener from stopping the rest);
  // a very long run is cut into scripts of about 1 MiB.
  constexpr std::size_t kScriptBytes = 1 << 20;
  for (auto& [label, w] : windows_) {
    std::string script;
    auto send = [&] {
      if (script.empty()) return;
      script = std::string("if (window.") + kDeliverFunction + ") {" + script + "}";
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      script.clear();
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!events[i].target.empty() && events[i].target != label) continue;
      script += events[i].call;
      if (script.size() >= kScriptBytes) send();
    }
    send();
  }
}

// The back end's events leave with their names in their page form; an
// event a page sends on is passed as it came.
void GtkShell::emit_all(const std::string& event, const nlohmann::json& payload) {
  nlohmann::json paged = payload;
  app::to_page_text(paged);
  queue_event("", event, std::move(paged));
}

void GtkShell::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  nlohmann::json paged = payload;
  app::to_page_text(paged);
  queue_event(label, event, std::move(paged));
}

void GtkShell::run_on_main(std::function<void()> fn) { post(std::move(fn)); }

bool GtkShell::window_exists(const std::string& label) { return find(label) != nullptr; }

void GtkShell::unminimize_window(const std::string& label) {
  if (auto* w = find(label)) gtk_window_deiconify(w->window);
}

void GtkShell::show_window(const std::string& label) {
  if (auto* w = find(label)) gtk_widget_show(GTK_WIDGET(w->window));
}

void GtkShell::focus_window(const std::string& label) {
  // Raises the window and asks for the focus; a minimised window stays
  // minimised (gtk_window_present would restore it). Callers that want it
  // restored unminimise it first.
  Window* w = find(label);
  if (!w || !gtk_widget_get_realized(GTK_WIDGET(w->window))) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) return;
  gdk_window_raise(gdk);
  gdk_window_focus(gdk, gtk_get_current_event_time());
}

std::optional<std::string> GtkShell::create_window(const app::WindowSpec& spec) {
  if (find(spec.label)) return "a window labelled `" + spec.label + "` already exists";
  make_window(spec, false);
  return std::nullopt;
}

std::optional<std::string> GtkShell::notify(const std::string& title, const std::string& body) {
  // Runs off the UI thread (the server may take up to D-Bus's timeout to
  // answer); libnotify's state is shared, so one notification at a time.
  static std::mutex notify_lock;
  std::lock_guard guard(notify_lock);
  if (!notify_ready_) notify_ready_ = notify_init(kProductName);
  if (!notify_ready_) return std::string("the notification service is not available");
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* err = nullptr;
  bool ok = notify_notification_show(n, &err);
  g_object_unref(n);
  if (ok) return std::nullopt;
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

void GtkShell::exit_app(int code) {
  exit_code_ = code;
  save_states();
  if (loop_running_) {
    gtk_main_quit();
    return;
  }
  std::exit(code);
}

void GtkShell::on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->content != content) return;
  app::run_guarded([&] { w->shell->handle_message(*w, value, reply); });
}

void GtkShell::handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = make_pending_reply(reply, jsc_value_get_context(value));
  auto answer = [&pending](bool ok, const nlohmann::json& v) { send_reply(pending, ok, v); };
  char* text = jsc_value_to_json(value, 0);
  nlohmann::json msg = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  // Calls are taken only from the main frame of the application's own page:
  // the window shows our origin, and the message carries the key that only
  // the bridge script of that frame holds. Checked for every message.
  const bool keyed = msg.is_object() && msg.contains("key") && msg["key"].is_string() &&
                     same_key(msg["key"].get<std::string>(), w.bridge_key);
  if (!same_origin(webkit_web_view_get_uri(w.view)) || !keyed) {
    answer(false, "calls are accepted only from the application's own pages");
    return;
  }
  if (!msg.contains("op") || !msg["op"].is_string()) {
    answer(false, "malformed call");
    return;
  }
  const std::string op = msg["op"].get<std::string>();
  if (op == "invoke") {
    app::CommandRequest req;
    req.name = msg.value("cmd", std::string());
    req.args = msg.contains("args") ? std::move(msg["args"]) : nlohmann::json::object();
    req.window = w.label;
    // Called on the thread that ran the command: the answer's text is made
    // there, the UI thread only hands it over.
    req.reply = [pending](bool ok, nlohmann::json v) { send_reply(pending, ok, std::move(v)); };
    req.error_objects = true;
    std::string name = req.name;
    if (!dispatcher_ || !dispatcher_->invoke_handler(std::move(req))) answer(false, app::command_not_found_text(name));
  } else if (op == "emit") {
    if (!msg.contains("event") || !msg["event"].is_string()) {
      answer(false, "an event needs a name");
      return;
    }
    queue_event("", msg["event"].get<std::string>(), msg.contains("payload") ? msg["payload"] : nlohmann::json());
    answer(true, nullptr);
  } else if (op == "ack") {
    if (msg.contains("id") && msg["id"].is_number_unsigned()) acknowledge_reply(msg["id"].get<std::uint64_t>());
    answer(true, nullptr);
  } else if (op == "version") {
    answer(true, kAppVersion);
  } else if (op == "title") {
    if (msg.contains("text") && msg["text"].is_string())
      gtk_window_set_title(w.window, msg["text"].get<std::string>().c_str());
    answer(true, nullptr);
  } else if (op == "scheme") {
    if (msg.contains("scheme") && msg["scheme"].is_string()) set_color_scheme(msg["scheme"].get<std::string>());
    answer(true, nullptr);
  } else {
    answer(false, "unknown operation");
  }
}

void GtkShell::set_color_scheme(const std::string& scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!desktop_prefers_dark_) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    desktop_prefers_dark_ = dark;
  }
  // The web view takes its "system" colour scheme from this same setting, so
  // "system" puts back what the desktop had chosen.
  const gboolean dark = scheme == "dark" ? TRUE : scheme == "light" ? FALSE : *desktop_prefers_dark_;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

std::optional<std::string> GtkShell::start_drag_out(const std::string& label, std::vector<std::string> paths,
                                                    std::shared_ptr<app::DragOutAnswer> answer) {
  post([this, label, paths = std::move(paths), answer = std::move(answer)] {
    Window* w = find(label);
    if (!w) {
      answer->failed("unsupported window handle");
      return;
    }
    begin_drag_out(w->window, GTK_WIDGET(w->view), paths, answer);
  });
  return std::nullopt;
}

std::optional<std::string> GtkShell::pick_file(const std::string& title, const std::string& start_folder) {
  // The dialog lives on the UI thread; the calling worker waits for its answer.
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  post([this, title, start_folder, done] {
    Window* main = find("main");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), main ? main->window : nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder.c_str());
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // Only a local file counts; a URI without a local path answers nothing.
      if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = path;
        g_free(path);
      }
    }
    g_object_unref(dialog);
    done->set_value(std::move(chosen));
  });
  return done->get_future().get();
}

}  // namespace wendrel::shell
