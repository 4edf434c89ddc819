// A stand-in desktop notification server for runs under a private session
// bus: owns org.freedesktop.Notifications and prints every notification it
// is handed as one line, "NOTIFY <summary JSON> <body JSON>", with the texts
// exactly as they arrived (markup escapes included).
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Answers a D-Bus client's notification calls and logs the texts it was sent. main parses this XML
// and asks for the bus name; the object is registered with on_call as its handler, and READY is
// printed once the name is owned, so a reader of the output can wait for that line before sending.
// The main loop then delivers calls to on_call until the process ends.
const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

std::string quoted(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    // Unsigned, because where char is signed the bytes of non-ASCII UTF-8 text would be negative
    // and pass for control characters below 0x20.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) out += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

guint32 g_next_id = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer) {
  std::string m = method;
  if (m == "GetCapabilities") {
    const gchar* caps[] = {"body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "notify-sink", "tovali-tests", "1", "1.2"));
  } else if (m == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    // "&s" borrows the text from params instead of copying it: nothing is freed here, and the
    // strings are used before the reply gives up the call.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    std::printf("NOTIFY %s %s\n", quoted(summary).c_str(), quoted(body).c_str());
    // Piped output is held back in a buffer, so each line is pushed out at once for a waiting
    // reader.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", g_next_id++));
  } else {
    // CloseNotification ends here: it has no out arguments, so an empty reply completes it.
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registering in the bus-acquired callback puts the object in place before the name is
  // requested, so the first caller finds it. The last callback exits with 1 when the name cannot
  // be had or is lost.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* c, const gchar*, gpointer data) {
        g_dbus_connection_register_object(c, "/org/freedesktop/Notifications",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr, nullptr,
                                          nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("READY\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, info, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
