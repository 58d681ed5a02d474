/* The window of the drag helpers: a square at X,Y holding one event box to
 * drag from or drop on. It prints "ready" once mapped, so the test knows it
 * can aim at it, and ends the main loop when closed or when the time is up. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gboolean helper_mapped(GtkWidget* w, GdkEvent* e, gpointer u) {
  (void)w;
  (void)e;
  (void)u;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

static gboolean helper_give_up(gpointer u) {
  (void)u;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

/* Makes the window (not shown yet) in *win; its event box. */
static GtkWidget* helper_window(GtkWidget** win, const char* title, int size, const char* x, const char* y,
                                guint limit_seconds) {
  *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(*win), title);
  gtk_window_set_default_size(GTK_WINDOW(*win), size, size);
  gtk_window_move(GTK_WINDOW(*win), atoi(x), atoi(y));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(*win), box);
  g_signal_connect(*win, "map-event", G_CALLBACK(helper_mapped), NULL);
  g_signal_connect(*win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_timeout_add_seconds(limit_seconds, helper_give_up, NULL);
  return box;
}
