// A notification server and a file manager on the session bus that take every
// call and never answer: org.freedesktop.Notifications and
// org.freedesktop.FileManager1. Prints "ready" once both names are owned and
// runs until killed. Counts the calls it holds on standard output.
#include <gio/gio.h>
#include <stdio.h>

static const char* kXml =
    "<node>"
    " <interface name='org.freedesktop.Notifications'>"
    "  <method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "   <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "   <arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "   <arg type='u' direction='out'/></method>"
    "  <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "  <method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "   <arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    " </interface>"
    " <interface name='org.freedesktop.FileManager1'>"
    "  <method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "  <method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    " </interface>"
    "</node>";

static GPtrArray* held;
static int owned;

static void on_call(GDBusConnection* c, const char* sender, const char* path, const char* iface, const char* method,
                    GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)c;
  (void)sender;
  (void)path;
  (void)params;
  (void)data;
  g_ptr_array_add(held, g_object_ref(inv));  // never answered
  printf("held %s.%s\n", iface, method);
  fflush(stdout);
}

static const GDBusInterfaceVTable kVtable = {on_call, NULL, NULL, {0}};

static void on_name(GDBusConnection* c, const char* name, gpointer data) {
  (void)c;
  (void)name;
  (void)data;
  if (++owned == 2) {
    printf("ready\n");
    fflush(stdout);
  }
}

int main(void) {
  held = g_ptr_array_new();
  GError* err = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &err);
  if (!bus) {
    fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, &err);
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &kVtable, NULL, NULL,
                                    NULL);
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[1], &kVtable, NULL, NULL,
                                    NULL);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, NULL, NULL,
                               NULL);
  g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, NULL, NULL,
                               NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
