// A stand-in for the desktop portal's e-mail interface, for the mail tests.
// It owns "org.freedesktop.portal.Desktop" on the session bus of
// DBUS_SESSION_BUS_ADDRESS and serves org.freedesktop.portal.Email:
//
//   portal_standin RECORD_DIR VERSION RESPONSE
//
// VERSION  the "version" property, or "-" for none (reading it fails)
// RESPONSE the code sent in the request's "Response" signal; "none" sends
//          no signal, "error" answers ComposeEmail with a D-Bus error
//
// Prints "ready" once the name is owned; runs until SIGTERM or SIGINT. Each
// ComposeEmail call is recorded in RECORD_DIR: "parent_window", "sender",
// "keys" (option names, one a line), "option.<name>" (strings raw, string
// arrays one item a line), "attachment.<n>" (what was read from the n-th
// descriptor), "fds" (descriptors that came with the message), and "done"
// last.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Answers mail requests on the session bus and leaves what it received as files for a test to
// read. main() fills the three globals, registers the object described by this XML, takes the bus
// name and then runs the main loop, from which GLib calls on_call and on_get. A call is recorded
// before it is answered, and "done" is written at the end, so a test that waits for that file
// finds the others complete. GDBus checks calls against the XML, so record() can rely on the
// argument types.
const char kXml[] =
    "<node>"
    " <interface name='org.freedesktop.portal.Email'>"
    "  <method name='ComposeEmail'>"
    "   <arg type='s' name='parent_window' direction='in'/>"
    "   <arg type='a{sv}' name='options' direction='in'/>"
    "   <arg type='o' name='handle' direction='out'/>"
    "  </method>"
    "  <property name='version' type='u' access='read'/>"
    " </interface>"
    "</node>";

std::string g_dir;
std::string g_version;
std::string g_response;

// Replaces a file of the same name from an earlier call. Options that a later call does not send
// keep their old files, so "keys" tells which ones belong to the last call.
void put(const std::string& name, const std::string& data) {
    std::ofstream(g_dir + "/" + name, std::ios::binary) << data;
}

std::string read_fd(int fd) {
    std::string out;
    char buf[4096];
    // A passed descriptor shares its offset with the sender's, which may stand at the end after
    // writing; without the rewind nothing would be read. On a pipe the seek fails and reading
    // simply goes on.
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

void record(GDBusMethodInvocation* inv, GVariant* params) {
    const gchar* parent = nullptr;
    GVariant* opts = nullptr;
    // "&s" borrows the string from params, while "@a{sv}" returns a new reference, which is
    // released at the end.
    g_variant_get(params, "(&s@a{sv})", &parent, &opts);
    put("parent_window", parent);
    put("sender", g_dbus_method_invocation_get_sender(inv));
    GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(inv));
    put("fds", std::to_string(fds ? g_unix_fd_list_get_length(fds) : 0));

    std::string keys;
    GVariantIter it;
    const gchar* key;
    GVariant* v;
    g_variant_iter_init(&it, opts);
    // The key is borrowed from opts, but v is a new reference in each round and is released at the
    // bottom of the loop.
    while (g_variant_iter_next(&it, "{&sv}", &key, &v)) {
        keys += std::string(key) + "\n";
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
            put(std::string("option.") + key, g_variant_get_string(v, nullptr));
        } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
            std::string items;
            const gchar** strv = g_variant_get_strv(v, nullptr);
            for (const gchar** s = strv; *s; ++s) items += std::string(*s) + "\n";
            // g_variant_get_strv allocates just the array; the strings still belong to v, so
            // g_strfreev would be wrong here.
            g_free(strv);
            put(std::string("option.") + key, items);
        } else if (g_variant_is_of_type(v, G_VARIANT_TYPE("ah"))) {
            const gsize n = g_variant_n_children(v);
            put(std::string("option.") + key, std::to_string(n));
            for (gsize i = 0; i < n; ++i) {
                gint32 h = 0;
                g_variant_get_child(v, i, "h", &h);
                // The "h" value is an index into the message's descriptor list, not a descriptor
                // number. g_unix_fd_list_get returns a duplicate, which the caller has to close.
                const int fd = fds ? g_unix_fd_list_get(fds, h, nullptr) : -1;
                put("attachment." + std::to_string(i), fd >= 0 ? read_fd(fd) : "(no descriptor)");
                if (fd >= 0) close(fd);
            }
        } else {
            gchar* text = g_variant_print(v, TRUE);
            put(std::string("option.") + key, text);
            g_free(text);
        }
        g_variant_unref(v);
    }
    put("keys", keys);
    g_variant_unref(opts);
}

void on_call(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer) {
    if (strcmp(method, "ComposeEmail") != 0) return;
    record(inv, params);
    if (g_response == "error") {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.Failed",
                                                   "No mail program is configured");
        put("done", "");
        return;
    }
    // The request object the portal would create for this caller and token.
    std::string who = sender + 1;
    for (char& c : who)
        if (c == '.') c = '_';
    std::string token;
    GVariant* opts = g_variant_get_child_value(params, 1);
    const gchar* t = nullptr;
    if (g_variant_lookup(opts, "handle_token", "&s", &t)) token = t;
    g_variant_unref(opts);
    const std::string path = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
    // The reply goes out before the signal, so the caller gets the handle first.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
    if (g_response != "none") {
        // Stays empty; g_variant_new takes over the builder's content, so it needs no clearing.
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        g_dbus_connection_emit_signal(conn, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", static_cast<guint32>(atoi(g_response.c_str())),
                                                    &results),
                                      nullptr);
        // Pushes the signal out to the bus before "done" appears.
        g_dbus_connection_flush_sync(conn, nullptr, nullptr);
    }
    put("done", "");
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError** err,
                 gpointer) {
    if (strcmp(prop, "version") != 0 || g_version == "-") {
        // GDBus needs the error set when nullptr is returned; it passes it to the reader of the
        // property.
        g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
        return nullptr;
    }
    return g_variant_new_uint32(static_cast<guint32>(atoi(g_version.c_str())));
}

gboolean on_signal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    // Keeps the source installed, so a second signal is also caught while main() cleans up.
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s RECORD_DIR VERSION RESPONSE\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    g_version = argv[2];
    g_response = argv[3];

    GError* err = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) {
        fprintf(stderr, "portal_standin: %s\n", err->message);
        return 1;
    }
    // A shared bus connection ends the process by default when the bus goes away; here a signal is
    // meant to end it.
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {nullptr}};
    // The object is registered before the name is requested, so nobody can find the name without
    // the interface behind it. An id of 0 means failure and skips the request.
    const guint reg = g_dbus_connection_register_object(conn, "/org/freedesktop/portal/desktop",
                                                        node->interfaces[0], &vtable, nullptr, nullptr, &err);
    // Flag 4 asks the bus not to queue for a name that is taken, and answer 1 means this
    // connection is now the owner. Another answer comes without a GError, hence the "taken" text.
    GVariant* owned = reg ? g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName",
                                                        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                        nullptr, &err)
                          : nullptr;
    guint32 answer = 0;
    if (owned) g_variant_get(owned, "(u)", &answer);
    if (!owned || answer != 1) {
        fprintf(stderr, "portal_standin: name not owned (%s)\n", err ? err->message : "taken");
        return 1;
    }
    g_variant_unref(owned);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Both handlers are in place before "ready" is printed, so a test may send SIGTERM as soon as
    // it reads that line.
    g_unix_signal_add(SIGTERM, on_signal, loop);
    g_unix_signal_add(SIGINT, on_signal, loop);
    printf("ready\n");
    // Output to a pipe is buffered, and without the flush the waiting test would not see "ready"
    // while the loop runs.
    fflush(stdout);
    g_main_loop_run(loop);

    g_dbus_connection_unregister_object(conn, reg);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_object_unref(conn);
    return 0;
}
