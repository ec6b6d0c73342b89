// Real-time scheduling for the sound path's thread, the way desktop audio
// clients get it: directly when the process may (RLIMIT_RTPRIO, or the
// capability), otherwise from RealtimeKit on the system bus. With every
// core busy, a sound path at normal priority misses its 10 ms chunks now and
// then; those misses are the audible gaps.
#include <gio/gio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstring>

#include "audio/detail.h"

namespace audio::detail {
namespace {

// Modest on purpose where the path is a client of the server's (the
// PulseAudio road): the sound server's own threads (PulseAudio's default 5,
// PipeWire's data loop up to RealtimeKit's cap) must not wait for us.
constexpr int kPriority = 5;
// A node of PipeWire's graph is a part of the server's cycle, which cannot
// end before the node has run: it takes the priority PipeWire gives every
// data loop of the graph (its rt module's default, for the server and for
// clients alike), so that no thread ranked between the server and us can
// hold the cycle up. RealtimeKit caps it on a desktop (the server's data
// loop gets the same cap).
constexpr int kGraphPriority = 88;
constexpr int kBusTimeoutMs = 2000;  // every wait is bounded

constexpr const char* kRtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";

// A property of RealtimeKit as a 64-bit number; false when unreadable.
bool rtkit_property(GDBusConnection* bus, const char* name, long long* out) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, kRtkitName, kRtkitPath, "org.freedesktop.DBus.Properties",
                                              "Get", g_variant_new("(ss)", kRtkitName, name),
                                              G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                                              nullptr, &err);
    if (!r) {
        g_error_free(err);
        return false;
    }
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    bool ok = true;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
        *out = g_variant_get_int32(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64))
        *out = g_variant_get_int64(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
        *out = g_variant_get_uint32(v);
    else
        ok = false;
    g_variant_unref(v);
    g_variant_unref(r);
    return ok;
}

struct Connecting {
    GDBusConnection* bus = nullptr;
    GError* err = nullptr;
    bool done = false;
};

void on_connected(GObject*, GAsyncResult* res, gpointer ud) {
    Connecting* c = static_cast<Connecting*>(ud);
    c->bus = g_dbus_connection_new_for_address_finish(res, &c->err);
    c->done = true;
}

gboolean on_deadline(gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

// A connection of our own, closed again after use (the shared one would
// keep a bus thread and a socket for the rest of the run), made within the
// time limit: the synchronous call has none, and a bus that accepts but
// never answers would hold up stop().
GDBusConnection* connect_system_bus(GError** err) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, err);
    if (!address) return nullptr;
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GCancellable* cancel = g_cancellable_new();
    GSource* timer = g_timeout_source_new(kBusTimeoutMs);
    g_source_set_callback(timer, on_deadline, cancel, nullptr);
    g_source_attach(timer, ctx);
    Connecting c;
    g_dbus_connection_new_for_address(address,
                                      (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, cancel, on_connected, &c);
    while (!c.done) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancel);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    g_free(address);
    if (g_error_matches(c.err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // Cancelled only by the deadline: that is what the log should say.
        g_clear_error(&c.err);
        g_set_error(&c.err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "no answer within %d ms", kBusTimeoutMs);
    }
    if (!c.bus) *err = c.err;
    return c.bus;
}

bool via_rtkit(pid_t tid, int* prio, std::string* why) {
    GError* err = nullptr;
    GDBusConnection* bus = connect_system_bus(&err);
    if (!bus) {
        *why = std::string("no system bus: ") + (err ? err->message : "?");
        if (err) g_error_free(err);
        return false;
    }
    // Its cap; where it does not say, the modest priority.
    long long max_prio = kPriority, rttime = -1;
    if (!rtkit_property(bus, "MaxRealtimePriority", &max_prio)) max_prio = kPriority;
    if (max_prio < *prio) *prio = (int)max_prio;
    // RealtimeKit serves only processes that bound their real-time CPU time,
    // so a runaway real-time thread cannot freeze the machine.
    if (rtkit_property(bus, "RTTimeUSecMax", &rttime) && rttime > 0) {
        struct rlimit rl;
        if (getrlimit(RLIMIT_RTTIME, &rl) == 0 &&
            (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > (rlim_t)rttime)) {
            rl.rlim_cur = rl.rlim_max = (rlim_t)rttime;
            setrlimit(RLIMIT_RTTIME, &rl);
        }
    }
    bool ok = false;
    if (*prio < 1) {
        *why = "RealtimeKit allows no real-time priority";
    } else {
        GVariant* r = g_dbus_connection_call_sync(bus, kRtkitName, kRtkitPath, kRtkitName, "MakeThreadRealtime",
                                                  g_variant_new("(tu)", (guint64)tid, (guint32)*prio), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &err);
        if (r) {
            ok = true;
            g_variant_unref(r);
        } else {
            *why = std::string("RealtimeKit: ") + (err ? err->message : "?");
            if (err) g_error_free(err);
        }
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return ok;
}

}  // namespace

bool make_realtime(pthread_t thread, pid_t tid, bool in_graph, int* prio, std::string* why) {
    *prio = in_graph ? kGraphPriority : kPriority;
    struct sched_param p;
    std::memset(&p, 0, sizeof p);
    p.sched_priority = *prio;
    const int e = pthread_setschedparam(thread, SCHED_RR, &p);
    if (e == 0) return true;
    std::string direct = std::strerror(e);
    if (via_rtkit(tid, prio, why)) return true;
    *why = direct + "; " + *why;
    return false;
}

}  // namespace audio::detail
