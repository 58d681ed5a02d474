// A notification server and a file manager on the session bus that take every
// call and never answer: org.freedesktop.Notifications and
// org.freedesktop.FileManager1. Prints "ready" once both names are owned and
// runs until killed. Counts the calls it holds on standard output.
// With "--answer" it answers instead, as a plain notification server does,
// and prints each notification as "notify<TAB>{summary}<TAB>{body}".
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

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
static int answer;
static guint32 last_id;

// One line per notification; tabs and line breaks inside the texts are shown
// as blanks so that a line stays one notification.
static void print_field(const char* text) {
  for (const char* p = text; *p; ++p) putchar(*p == '\t' || *p == '\n' ? ' ' : *p);
}

static void answer_call(const char* method, GVariant* params, GDBusMethodInvocation* inv) {
  if (strcmp(method, "Notify") == 0) {
    const char* summary = NULL;
    const char* body = NULL;
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    printf("notify\t");
    print_field(summary);
    printf("\t");
    print_field(body);
    printf("\n");
    fflush(stdout);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", ++last_id));
  } else if (strcmp(method, "GetCapabilities") == 0) {
    const char* caps[] = {"body", NULL};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stand-in", "wendrel-tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(inv, NULL);
  }
}

static void on_call(GDBusConnection* c, const char* sender, const char* path, const char* iface, const char* method,
                    GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)c;
  (void)sender;
  (void)path;
  (void)data;
  if (answer) {
    answer_call(method, params, inv);
    return;
  }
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

int main(int argc, char** argv) {
  answer = argc > 1 && strcmp(argv[1], "--answer") == 0;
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
