/* A small window that offers files for an X drag, as a file manager does.
 * Usage: drag-source X Y PATH...  It shows a 120x120 window at X,Y, prints
 * "ready" when mapped, hands the paths as text/uri-list to whatever accepts
 * the drop, and ends when the drag ends (or after 30 s). */
#include "helper_window.h"

static char** uris;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer u) {
  (void)w;
  (void)c;
  (void)info;
  (void)time;
  (void)u;
  gtk_selection_data_set_uris(data, uris);
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer u) {
  (void)w;
  (void)c;
  (void)u;
  g_timeout_add(200, (GSourceFunc)gtk_main_quit, NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: drag-source X Y PATH...\n");
    return 2;
  }
  uris = g_new0(char*, argc - 2);
  for (int i = 3; i < argc; i++) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* win = NULL;
  GtkWidget* box = helper_window(&win, "drag-source", 120, argv[1], argv[2], 30);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
