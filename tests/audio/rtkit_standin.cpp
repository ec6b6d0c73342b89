// A stand-in for RealtimeKit, for the real-time scheduling test. It owns
// "org.freedesktop.RealtimeKit1" on the bus of DBUS_SYSTEM_BUS_ADDRESS:
//
//   rtkit_standin RECORD_FILE grant|refuse
//
// MakeThreadRealtime(tid, priority) appends "tid priority" to RECORD_FILE;
// with "grant" it then really makes the thread SCHED_RR (the test runs as a
// user that may), with "refuse" it answers with an access error, as
// RealtimeKit does for a process over its limits. The properties
// MaxRealtimePriority (20) and RTTimeUSecMax (200000) are served like the
// real ones. Prints "ready" once the name is owned; runs until SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>

namespace {

const char kXml[] =
    "<node>"
    " <interface name='org.freedesktop.RealtimeKit1'>"
    "  <method name='MakeThreadRealtime'>"
    "   <arg type='t' name='thread' direction='in'/>"
    "   <arg type='u' name='priority' direction='in'/>"
    "  </method>"
    "  <property name='MaxRealtimePriority' type='i' access='read'/>"
    "  <property name='RTTimeUSecMax' type='x' access='read'/>"
    " </interface>"
    "</node>";

std::string g_record;
bool g_grant = false;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
    if (strcmp(method, "MakeThreadRealtime") != 0) return;
    guint64 tid = 0;
    guint32 prio = 0;
    g_variant_get(params, "(tu)", &tid, &prio);
    std::ofstream(g_record, std::ios::app) << tid << " " << prio << "\n";
    if (!g_grant) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Operation not permitted");
        return;
    }
    struct sched_param p;
    memset(&p, 0, sizeof p);
    p.sched_priority = (int)prio;
    if (sched_setscheduler((pid_t)tid, SCHED_RR | SCHED_RESET_ON_FORK, &p) != 0) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", strerror(errno));
        return;
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                 gpointer) {
    if (strcmp(name, "MaxRealtimePriority") == 0) return g_variant_new_int32(20);
    if (strcmp(name, "RTTimeUSecMax") == 0) return g_variant_new_int64(200000);
    return nullptr;
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {nullptr}};

gboolean on_quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s RECORD_FILE grant|refuse\n", argv[0]);
        return 2;
    }
    g_record = argv[1];
    g_grant = strcmp(argv[2], "grant") == 0;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!bus) {
        fprintf(stderr, "rtkit_standin: %s\n", err->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/RealtimeKit1", info->interfaces[0], &kVtable,
                                      nullptr, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.RealtimeKit1", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r) {
        fprintf(stderr, "rtkit_standin: %s\n", err->message);
        return 1;
    }
    g_variant_unref(r);
    printf("ready\n");
    fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_quit, loop);
    g_unix_signal_add(SIGINT, on_quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    return 0;
}
