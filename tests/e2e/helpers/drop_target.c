/* A small window that takes file drops, as a file manager does.
 * Usage: drop-target X Y  It shows a 200x200 window at X,Y, prints "ready"
 * when mapped, and for each drop prints one line "drop" followed by the
 * dropped URIs, each after a tab; it ends 300 ms after the first drop (or
 * after 60 s). */
#include "helper_window.h"

static void on_data(GtkWidget* w, GdkDragContext* c, gint x, gint y, GtkSelectionData* data, guint info, guint time,
                    gpointer u) {
  (void)w;
  (void)x;
  (void)y;
  (void)info;
  (void)u;
  gchar** uris = gtk_selection_data_get_uris(data);
  printf("drop");
  for (gchar** p = uris; p && *p; ++p) printf("\t%s", *p);
  printf("\n");
  fflush(stdout);
  gtk_drag_finish(c, uris != NULL, FALSE, time);
  g_strfreev(uris);
  g_timeout_add(300, (GSourceFunc)gtk_main_quit, NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) {
    fprintf(stderr, "usage: drop-target X Y\n");
    return 2;
  }
  GtkWidget* win = NULL;
  GtkWidget* box = helper_window(&win, "drop-target", 200, argv[1], argv[2], 60);
  gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(box);
  g_signal_connect(box, "drag-data-received", G_CALLBACK(on_data), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
