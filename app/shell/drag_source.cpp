#include "drag_source.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/error.h"
#include "dragout/drag_answer.h"

namespace wendrel::shell {
namespace {

// The drag under way (one at a time: the pointer is grabbed while it runs).
struct ActiveDrag {
  GtkWidget* source = nullptr;
  GtkWidget* view = nullptr;
  std::shared_ptr<app::DragOutAnswer> answer;
  std::vector<std::string> uris;
  bool failed = false;
  gulong handlers[3] = {0, 0, 0};
};

ActiveDrag* g_drag = nullptr;

// The drag picture, 48 by 48: on a dark ground an amber square at the upper
// left and a blue one overlapping it at the lower right, crossed by a green
// stroke running down to the right.
cairo_surface_t* drag_picture() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 24 / 255.0, 28 / 255.0, 36 / 255.0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 214 / 255.0, 158 / 255.0, 46 / 255.0);
  cairo_rectangle(cr, 6, 6, 24, 24);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 49 / 255.0, 130 / 255.0, 206 / 255.0);
  cairo_rectangle(cr, 18, 18, 24, 24);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 56 / 255.0, 179 / 255.0, 109 / 255.0);
  cairo_set_line_width(cr, 4);
  cairo_move_to(cr, 4, 4);
  cairo_line_to(cr, 44, 44);
  cairo_stroke(cr);
  cairo_destroy(cr);
  return s;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  if (!g_drag) return;
  std::vector<gchar*> list;
  for (auto& u : g_drag->uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  if (g_drag) g_drag->failed = true;
  return TRUE;  // no snap-back animation: the drag ends at once
}

// The web view saw the button go down but the release went to the drag: it
// gets one, so it does not go on as if the button were still held.
void release_button(GtkWidget* view) {
  GdkWindow* win = gtk_widget_get_window(view);
  if (!win) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  GdkEvent* ev = gdk_event_new(GDK_BUTTON_RELEASE);
  ev->button.window = GDK_WINDOW(g_object_ref(win));
  ev->button.send_event = TRUE;
  ev->button.time = GDK_CURRENT_TIME;
  ev->button.button = 1;
  ev->button.state = GDK_BUTTON1_MASK;
  double x = -1, y = -1;
  gdk_window_get_device_position_double(win, pointer, &x, &y, nullptr);
  ev->button.x = x;
  ev->button.y = y;
  gdk_event_set_device(ev, pointer);
  gtk_widget_event(view, ev);
  gdk_event_free(ev);
}

void finish(bool dropped) {
  ActiveDrag* d = g_drag;
  g_drag = nullptr;
  for (gulong h : d->handlers)
    if (h) g_signal_handler_disconnect(d->source, h);
  release_button(d->view);
  d->answer->ended(dropped);
  g_object_unref(d->view);
  g_object_unref(d->source);
  delete d;
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  if (g_drag) finish(!g_drag->failed);
}

bool button_held(GtkWidget* view) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* win = gtk_widget_get_window(view);
  if (!pointer || !win) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(win, pointer, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

}  // namespace

bool is_own_drag(GdkDragContext* ctx) { return g_drag != nullptr && gtk_drag_get_source_widget(ctx) == g_drag->source; }

void begin_drag_out(GtkWindow* window, GtkWidget* view, const std::vector<std::string>& paths,
                    const std::shared_ptr<app::DragOutAnswer>& answer) {
  if (g_drag) {
    answer->failed("a drag is already under way");
    return;
  }
  // Every path must name an existing item; links are resolved, so the target
  // copies what they point at.
  std::vector<std::string> uris;
  for (const auto& p : paths) {
    char real[PATH_MAX];
    if (!::realpath(p.c_str(), real)) {
      answer->failed(os_error_text(errno));
      return;
    }
    gchar* uri = g_filename_to_uri(real, nullptr, nullptr);
    if (!uri) {
      answer->failed(os_error_text(EINVAL));
      return;
    }
    uris.emplace_back(uri);
    g_free(uri);
  }
  if (!button_held(view)) {
    // Let go before the drag could start: nothing was dropped.
    answer->ended(false);
    return;
  }
  auto* d = new ActiveDrag();
  d->source = GTK_WIDGET(g_object_ref(window));
  d->view = GTK_WIDGET(g_object_ref(view));
  d->answer = answer;
  d->uris = std::move(uris);
  d->handlers[0] = g_signal_connect(d->source, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  d->handlers[1] = g_signal_connect(d->source, "drag-failed", G_CALLBACK(on_failed), nullptr);
  d->handlers[2] = g_signal_connect(d->source, "drag-end", G_CALLBACK(on_end), nullptr);
  g_drag = d;
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  // No event and no position: the seat's pointer where it is now.
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(d->source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (!ctx) {
    g_drag = nullptr;
    for (gulong h : d->handlers) g_signal_handler_disconnect(d->source, h);
    g_object_unref(d->view);
    g_object_unref(d->source);
    delete d;
    answer->failed("the drag could not be started (the pointer could not be grabbed)");
    return;
  }
  cairo_surface_t* picture = drag_picture();
  gtk_drag_set_icon_surface(ctx, picture);
  cairo_surface_destroy(picture);
}

}  // namespace wendrel::shell
