/* A small window that takes file drops, as a file manager does.
 * Usage: drop-target X Y  It shows a 200x200 window at X,Y, prints "ready"
 * when mapped, and for each drop prints one line "drop" followed by the
 * dropped URIs, each after a tab; it ends 300 ms after the first drop (or
 * after 60 s). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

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

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer u) {
  (void)w;
  (void)e;
  (void)u;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

static gboolean give_up(gpointer u) {
  (void)u;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) {
    fprintf(stderr, "usage: drop-target X Y\n");
    return 2;
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drop-target");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(box);
  g_signal_connect(box, "drag-data-received", G_CALLBACK(on_data), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_timeout_add_seconds(60, give_up, NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
