// The D-Bus service: its own thread and GLib main context; reads answered
// from the published state, changes carried out by the main thread.
#include "app/remote.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "store/logger.h"

namespace remote {
namespace {

// GDBus checks calls against this description before it runs a callback: unknown members and wrong
// argument types are refused there. on_call and on_set rely on that when they treat whatever is
// left as "Show" or "Output".
const char kXml[] =
    "<node>"
    " <interface name='org.tessaly.Tessaly1'>"
    "  <property name='Active' type='b' access='readwrite'/>"
    "  <property name='Preset' type='s' access='readwrite'/>"
    "  <property name='Presets' type='a(ss)' access='read'/>"
    "  <property name='Curve' type='ad' access='read'/>"
    "  <property name='Output' type='s' access='readwrite'/>"
    "  <property name='Devices' type='a(sss)' access='read'/>"
    "  <property name='Target' type='s' access='read'/>"
    "  <property name='Processing' type='b' access='read'/>"
    "  <property name='Road' type='s' access='read'/>"
    "  <method name='Show'/>"
    "  <method name='Import'>"
    "   <arg name='path' type='s' direction='in'/>"
    "   <arg name='name' type='s' direction='out'/>"
    "   <arg name='rms' type='d' direction='out'/>"
    "  </method>"
    " </interface>"
    "</node>";

// The properties publish compares and announces. A name added here also needs a branch in value_of
// and same_prop, and an entry in kXml.
const char* const kProps[] = {"Active", "Preset", "Presets", "Curve", "Output",
                              "Devices", "Target", "Processing", "Road"};

// How long a request waits for the main thread before it fails. The main
// thread passes at least every 50 ms; this only matters while it hangs.
constexpr auto kAnswerWithin = std::chrono::seconds(5);

// The error kinds of Reply, as D-Bus error names. Busy is the service's own.
const GDBusErrorEntry kErrors[] = {
    {0, "org.tessaly.Tessaly1.Error.InvalidArgument"},
    {1, "org.tessaly.Tessaly1.Error.UnknownPreset"},
    {2, "org.tessaly.Tessaly1.Error.UnknownOutput"},
    {3, "org.tessaly.Tessaly1.Error.FileUnusable"},
    {4, "org.tessaly.Tessaly1.Error.Full"},
    {5, "org.tessaly.Tessaly1.Error.NoWindow"},
    {6, "org.tessaly.Tessaly1.Error.Busy"},
    {7, "org.tessaly.Tessaly1.Error.Failed"},
};

// GLib registers the table on the first call only and keeps the quark in the static. Registered
// errors reach the caller under their D-Bus names instead of a generic one.
GQuark error_quark() {
    static gsize quark = 0;
    g_dbus_error_register_error_domain("tessaly-remote-error-quark", &quark, kErrors, G_N_ELEMENTS(kErrors));
    return (GQuark)quark;
}

// Maps a Reply's kind to its number in kErrors: "UnknownPreset" gives 1. A kind that is not in the
// table ends as 7, "Failed".
int error_code(const std::string& kind) {
    const std::string name = "org.tessaly.Tessaly1.Error." + kind;
    for (const GDBusErrorEntry& e : kErrors)
        if (name == e.dbus_error_name) return e.error_code;
    return 7;
}

// One request on its way to the main thread. It lives on the stack of run_on_main and the queue
// holds only a pointer, so that function may not return while the pointer is queued or while pump
// is working on it.
struct Pending {
    Request req;
    Reply reply;
    bool taken = false;  // the main thread is carrying it out
    bool done = false;
};

// State shared by the service thread and the main thread. state, queue, quit and conn change hands
// under mtx while the thread runs; handler, wake, ctx and loop are set by start before the thread
// exists and are then read without the lock.
struct Service {
    std::mutex mtx;  // everything below
    std::condition_variable cv;
    State state;
    std::deque<Pending*> queue;
    bool quit = false;
    GDBusConnection* conn = nullptr;  // while the object is registered
    Handler handler = nullptr;
    void (*wake)() = nullptr;
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
};
Service g_svc;

Reply fail(const std::string& kind, const std::string& message) {
    Reply r;
    r.error = kind;
    r.message = message;
    return r;
}

// Hands a request to the main thread and waits for its reply.
Reply run_on_main(const Request& req) {
    // Runs on the service thread, which dispatches nothing else meanwhile: further calls and
    // property reads wait until this request is answered.
    Pending p;
    p.req = req;
    std::unique_lock<std::mutex> lk(g_svc.mtx);
    if (g_svc.quit) return fail("Busy", "The program is shutting down");
    g_svc.queue.push_back(&p);
    // wake is called without the lock, so the main thread can enter pump at once instead of
    // blocking on mtx.
    lk.unlock();
    if (g_svc.wake) g_svc.wake();
    lk.lock();
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWithin;
    while (!p.done) {
        // Only a request not yet taken can be given up. It is removed from the queue under the
        // same lock, so pump never meets a pointer to a Pending that is gone.
        if (!p.taken && (g_svc.quit || std::chrono::steady_clock::now() >= deadline)) {
            g_svc.queue.erase(std::find(g_svc.queue.begin(), g_svc.queue.end(), &p));
            return fail("Busy", g_svc.quit ? "The program is shutting down" : "The program did not answer in time");
        }
        // No deadline from here on: pump still writes its reply into p, and returning early would
        // leave it writing to a dead stack frame.
        if (p.taken) g_svc.cv.wait(lk);  // being carried out: it ends
        else g_svc.cv.wait_until(lk, deadline);
    }
    return p.reply;
}

// A text from outside: bounded, valid UTF-8, no control characters.
bool checked(const char* text, size_t max, const char* what, Reply* why) {
    // The limit counts bytes, not characters. An empty text passes all the checks, which "Output"
    // needs, since there the empty string means following the system's default.
    const size_t n = strlen(text);
    if (n > max) {
        *why = fail("InvalidArgument", std::string("The ") + what + " is too long (" + std::to_string(n) +
                                           " bytes, at most " + std::to_string(max) + ")");
        return false;
    }
    if (!g_utf8_validate(text, (gssize)n, nullptr)) {
        *why = fail("InvalidArgument", std::string("The ") + what + " is not valid UTF-8");
        return false;
    }
    // The cast to unsigned matters: where char is signed, the bytes of an umlaut would be negative
    // and count as control characters.
    for (size_t i = 0; i < n; ++i)
        if ((unsigned char)text[i] < 0x20 || text[i] == 0x7f) {
            *why = fail("InvalidArgument", std::string("The ") + what + " contains control characters");
            return false;
        }
    return true;
}

// Builds a new floating variant holding copies, so it stays valid after the lock is released.
// Whoever receives it takes it over: GDBus after on_get, the builder in publish. Returns nullptr
// for an unknown name.
GVariant* value_of(const State& s, const char* prop) {
    const std::string p = prop;
    if (p == "Active") return g_variant_new_boolean(s.active);
    if (p == "Preset") return g_variant_new_string(s.preset.c_str());
    if (p == "Output") return g_variant_new_string(s.output.c_str());
    if (p == "Target") return g_variant_new_string(s.target.c_str());
    if (p == "Processing") return g_variant_new_boolean(s.processing);
    if (p == "Road") return g_variant_new_string(s.road.c_str());
    if (p == "Curve") {
        // The bands come first in their order and the preamp last, so a reader of "Curve" gets
        // kBands + 1 doubles.
        double v[eq::kBands + 1];
        for (int i = 0; i < eq::kBands; ++i) v[i] = s.curve.band[i];
        v[eq::kBands] = s.curve.preamp;
        return g_variant_new_fixed_array(G_VARIANT_TYPE_DOUBLE, v, eq::kBands + 1, sizeof(double));
    }
    GVariantBuilder b;
    if (p == "Presets") {
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ss)"));
        for (const auto& e : s.presets) g_variant_builder_add(&b, "(ss)", e.first.c_str(), e.second.c_str());
        return g_variant_builder_end(&b);
    }
    if (p == "Devices") {
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(sss)"));
        for (const DeviceRow& d : s.devices)
            g_variant_builder_add(&b, "(sss)", d.name.c_str(), d.description.c_str(), d.preset.c_str());
        return g_variant_builder_end(&b);
    }
    return nullptr;
}

// Decides whether publish announces a property. A name without a branch counts as unchanged and is
// therefore never signalled.
bool same_prop(const State& a, const State& b, const std::string& p) {
    if (p == "Active") return a.active == b.active;
    if (p == "Preset") return a.preset == b.preset;
    if (p == "Output") return a.output == b.output;
    if (p == "Target") return a.target == b.target;
    if (p == "Processing") return a.processing == b.processing;
    if (p == "Road") return a.road == b.road;
    // Compared byte by byte, so even a zero that only changes its sign counts as a change; the
    // cost is one more signal.
    if (p == "Curve") return memcmp(&a.curve, &b.curve, sizeof a.curve) == 0;
    if (p == "Presets") return a.presets == b.presets;
    if (p == "Devices")
        return std::equal(a.devices.begin(), a.devices.end(), b.devices.begin(), b.devices.end(),
                          [](const DeviceRow& x, const DeviceRow& y) {
                              return x.name == y.name && x.description == y.description && x.preset == y.preset;
                          });
    return true;
}

// ---- the object's callbacks (service thread) -------------------------------

void return_reply(GDBusMethodInvocation* inv, const Reply& r) {
    // The literal form is needed because messages can contain text from the caller, in which a "%"
    // must not be read as a format. The call also consumes inv, so each path through on_call may
    // answer just once.
    g_dbus_method_invocation_return_error_literal(inv, error_quark(), error_code(r.error), r.message.c_str());
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
    Request req;
    Reply why;
    if (strcmp(method, "Import") == 0) {
        const gchar* path = nullptr;
        // "&s" lends a pointer into params, so there is nothing to free; req.text takes its own
        // copy below.
        g_variant_get(params, "(&s)", &path);
        if (!checked(path, kMaxPath, "path", &why)) return return_reply(inv, why);
        // A relative path would be resolved against this process's working directory, not the
        // caller's.
        if (!g_path_is_absolute(path))
            return return_reply(inv, fail("InvalidArgument", "The path must be absolute"));
        req.kind = Request::Kind::import;
        req.text = path;
    } else {
        req.kind = Request::Kind::show;
    }
    const Reply r = run_on_main(req);
    if (!r.error.empty()) return return_reply(inv, r);
    if (req.kind == Request::Kind::import)
        g_dbus_method_invocation_return_value(inv, g_variant_new("(sd)", r.name.c_str(), r.rms));
    else
        g_dbus_method_invocation_return_value(inv, nullptr);
}

// Answers from the last published state without asking the main thread. The lock keeps publish
// from replacing that state while it is being read.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError** error,
                 gpointer) {
    std::lock_guard<std::mutex> lk(g_svc.mtx);
    GVariant* v = value_of(g_svc.state, prop);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", prop);
    return v;
}

// Returns TRUE only once the main thread has carried out the change, so the caller's Set succeeds
// or fails with the real outcome. Every FALSE comes with error set, as GDBus requires.
gboolean on_set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GVariant* value,
                GError** error, gpointer) {
    Request req;
    Reply why;
    if (strcmp(prop, "Active") == 0) {
        req.kind = Request::Kind::active;
        req.on = g_variant_get_boolean(value);
    } else {
        // Besides "Active" only "Preset" and "Output" are writable in kXml, so anything that is
        // not "Preset" is "Output" here.
        const bool preset = strcmp(prop, "Preset") == 0;
        const char* text = g_variant_get_string(value, nullptr);
        if (!checked(text, kMaxName, preset ? "preset name" : "device name", &why)) {
            g_set_error_literal(error, error_quark(), error_code(why.error), why.message.c_str());
            return FALSE;
        }
        req.kind = preset ? Request::Kind::preset : Request::Kind::output;
        req.text = text;
    }
    const Reply r = run_on_main(req);
    if (r.error.empty()) return TRUE;
    g_set_error_literal(error, error_quark(), error_code(r.error), r.message.c_str());
    return FALSE;
}

void on_acquired(GDBusConnection*, const gchar* name, gpointer) {
    logger::info(std::string("Remote control on the session bus as ") + name);
}

// A missing or closed connection means the bus itself is gone. Otherwise the name was refused or
// taken away. Both cases are only logged: the loop keeps running until stop ends it.
void on_lost(GDBusConnection* conn, const gchar* name, gpointer) {
    if (!conn || g_dbus_connection_is_closed(conn))
        logger::warn("Remote control: the session bus went away");
    else
        logger::warn(std::string("Remote control not available: another program owns ") + name);
}

void serve(std::string address) {
    pthread_setname_np(pthread_self(), "Tsly-remote");
    // Has to come before the connection and the registration, because GDBus delivers callbacks to
    // the context that is the thread's default at that moment.
    g_main_context_push_thread_default(g_svc.ctx);
    GError* err = nullptr;
    // A private connection rather than the shared one of g_bus_get: serve can close it at the end,
    // and by default the loss of the bus does not end the process.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    // Each step runs only if the one before succeeded; a failure leaves reg at 0 and its reason in
    // err.
    GDBusNodeInfo* info = conn ? g_dbus_node_info_new_for_xml(kXml, &err) : nullptr;
    guint reg = 0, owner = 0;
    if (info) {
        static const GDBusInterfaceVTable vtable = {on_call, on_get, on_set, {nullptr}};
        reg = g_dbus_connection_register_object(conn, kObjectPath, info->interfaces[0], &vtable, nullptr, nullptr,
                                                &err);
    }
    if (reg) {
        // Registers the error names before the loop starts to dispatch calls.
        error_quark();
        {
            std::lock_guard<std::mutex> lk(g_svc.mtx);
            g_svc.conn = conn;
        }
        // The object is registered first, so a client that sees the name appear also finds the
        // object. Without queueing, a name already owned leads to on_lost at once instead of a
        // silent wait.
        owner = g_bus_own_name_on_connection(conn, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired,
                                             on_lost, nullptr, nullptr);
        g_main_loop_run(g_svc.loop);
    } else {
        // start has already returned true by now. The thread just cleans up and ends, and stays
        // joinable until stop collects it.
        logger::warn(std::string("Remote control not available: ") + (err ? err->message : "no session bus"));
    }
    if (err) g_error_free(err);
    {
        // Cleared before the teardown: from here on publish finds no connection, and one that
        // fetched it earlier holds its own reference.
        std::lock_guard<std::mutex> lk(g_svc.mtx);
        g_svc.conn = nullptr;
    }
    if (owner) g_bus_unown_name(owner);
    if (reg) g_dbus_connection_unregister_object(conn, reg);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
        g_dbus_connection_close_sync(conn, nullptr, nullptr);
        g_object_unref(conn);
    }
    // Let what the closing left behind run before the context goes.
    while (g_main_context_iteration(g_svc.ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(g_svc.ctx);
}

}  // namespace

std::string session_address() {
    const char* env = getenv("DBUS_SESSION_BUS_ADDRESS");
    // The address from the environment wins and is used as it stands; the socket below is only a
    // fallback. An empty result means there is no bus to connect to.
    if (env && *env) return env;
    // The per-user bus of a systemd session; a socket of someone else's is
    // not ours to talk to.
    const char* rt = getenv("XDG_RUNTIME_DIR");
    if (!rt || !*rt) return std::string();
    const std::string path = std::string(rt) + "/bus";
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return std::string();
    // Some characters have a meaning in D-Bus addresses or are not allowed there: "/tmp/a b/bus"
    // becomes "unix:path=/tmp/a%20b/bus".
    gchar* escaped = g_dbus_address_escape_value(path.c_str());
    const std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

bool start(Handler handler, void (*wake)()) {
    // A second call while the service exists changes nothing and keeps the first handler and wake.
    if (g_svc.thread.joinable()) return true;
    const std::string address = session_address();
    if (address.empty()) {
        logger::info("No session bus - no remote control");
        return false;
    }
    // All of this must be in place before the thread starts, since serve uses ctx and loop without
    // the lock. The true returned below says that the thread was launched, not that the bus was
    // reached.
    g_svc.handler = handler;
    g_svc.wake = wake;
    g_svc.quit = false;
    g_svc.ctx = g_main_context_new();
    g_svc.loop = g_main_loop_new(g_svc.ctx, FALSE);
    g_svc.thread = std::thread(serve, address);
    return true;
}

// Called by the main thread on each of its passes; carries out what is queued, oldest first, and
// returns when the queue is empty.
void pump() {
    for (;;) {
        Pending* p = nullptr;
        {
            std::lock_guard<std::mutex> lk(g_svc.mtx);
            if (g_svc.queue.empty()) return;
            p = g_svc.queue.front();
            g_svc.queue.pop_front();
            // Set in the same locked step that removes the entry, so run_on_main sees it either
            // still queued and free to withdraw, or taken and to be waited for.
            p->taken = true;
        }
        // Runs without the lock because the handler itself calls publish, which locks mtx; holding
        // it here would deadlock.
        Reply r = g_svc.handler ? g_svc.handler(p->req) : fail("Failed", "Nothing handles requests");
        {
            std::lock_guard<std::mutex> lk(g_svc.mtx);
            p->reply = std::move(r);
            // Once the lock is released after this, the waiting thread may return and p is gone.
            // That is why the condition variable belongs to the service and not to Pending.
            p->done = true;
        }
        g_svc.cv.notify_all();
    }
}

// Replaces the state that reads are answered from and signals just the properties that differ:
// switching the equaliser off alone sends only "Active". A pass without changes sends nothing.
void publish(const State& s) {
    GVariantBuilder changed;
    bool any = false;
    GDBusConnection* conn = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_svc.mtx);
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        for (const char* p : kProps)
            if (!same_prop(g_svc.state, s, p)) {
                g_variant_builder_add(&changed, "{sv}", p, value_of(s, p));
                any = true;
            }
        g_svc.state = s;
        // Our own reference keeps the connection alive after the lock is released, even if serve
        // is tearing it down. The signal can then go out without holding mtx.
        if (any && g_svc.conn) conn = G_DBUS_CONNECTION(g_object_ref(g_svc.conn));
    }
    // The builder is ended even when nothing goes out, as that is what releases its memory.
    GVariant* dict = g_variant_builder_end(&changed);
    if (conn) {
        // "@a{sv}" takes over the floating dict. The nullptr for "as" gives an empty list of
        // invalidated properties, since the new values are sent along.
        g_dbus_connection_emit_signal(conn, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged", g_variant_new("(s@a{sv}as)", kInterface, dict, nullptr),
                                      nullptr);
        g_object_unref(conn);
    } else {
        // Nobody took the floating variant over, so it is claimed and dropped here.
        g_variant_unref(g_variant_ref_sink(dict));
    }
}

// Belongs on the thread that runs pump, so that no request is half done when it begins. Does
// nothing if the service was not started or has already been stopped.
void stop() {
    if (!g_svc.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(g_svc.mtx);
        // Without this the join below could hang: the service thread might be waiting in
        // run_on_main for the very thread that is joining it. With it, an untaken request fails as
        // "Busy" and later ones are refused.
        g_svc.quit = true;
    }
    g_svc.cv.notify_all();
    // Through the loop's own context: a quit before it runs would be lost.
    g_main_context_invoke(
        g_svc.ctx,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        g_svc.loop);
    // Only after the join are loop and context free of users. The thread is then no longer
    // joinable, so start may set up the service anew.
    g_svc.thread.join();
    g_main_loop_unref(g_svc.loop);
    g_main_context_unref(g_svc.ctx);
    g_svc.loop = nullptr;
    g_svc.ctx = nullptr;
}

}  // namespace remote
