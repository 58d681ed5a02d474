/* A small window that offers files for an X drag, as a file manager does.
 * Usage: drag-source X Y PATH...  It shows a 120x120 window at X,Y, prints
 * "ready" when mapped, hands the paths as text/uri-list to whatever accepts
 * the drop, and ends when the drag ends (or after 30 s). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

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
  if (argc < 4) {
    fprintf(stderr, "usage: drag-source X Y PATH...\n");
    return 2;
  }
  uris = g_new0(char*, argc - 2);
  for (int i = 3; i < argc; i++) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_timeout_add_seconds(30, give_up, NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
