// The guard's own connection to PipeWire, for one job: when the program dies
// while its sink is its own node in the graph, end the program's native
// connection at once.
//
// The kernel closes a dying process's files only after it has torn down its
// whole address space, which for a windowed program takes tens of
// milliseconds; until then the daemon keeps our dead nodes in the graph and
// the player's stream plays into them. The guard learns of the death before
// that (see guard.cpp), and destroying the program's client makes the daemon
// drop the nodes and the session manager move the streams right away.
//
// Only clients whose process id the daemon itself recorded as the
// program's are ever touched.
#include <pipewire/pipewire.h>

#include <cstring>
#include <map>
#include <string>

#include "audio/detail.h"

namespace guard::detail {
namespace {

struct Graph {
    pw_thread_loop* loop = nullptr;
    pw_context* ctx = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook core_hook{}, registry_hook{};
    spa_source* retry = nullptr;            // reconnects after a failure
    bool broken = false;                    // the connection failed: make a new one
    std::map<uint32_t, std::string> pids;   // client global -> the daemon's pid for it
};

Graph g_graph;

void on_global(void*, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    if (!props || strcmp(type, PW_TYPE_INTERFACE_Client) != 0) return;
    if (const char* pid = spa_dict_lookup(props, PW_KEY_SEC_PID)) g_graph.pids[id] = pid;
}

void on_global_remove(void*, uint32_t id) { g_graph.pids.erase(id); }

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = on_global;
    e.global_remove = on_global_remove;
    return e;
}();

void on_error(void*, uint32_t id, int, int, const char*) {
    if (id == PW_ID_CORE) g_graph.broken = true;
}

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = on_error;
    return e;
}();

// Loop locked.
void disconnect_locked() {
    if (g_graph.registry) {
        spa_hook_remove(&g_graph.registry_hook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(g_graph.registry));
        g_graph.registry = nullptr;
    }
    if (g_graph.core) {
        spa_hook_remove(&g_graph.core_hook);
        pw_core_disconnect(g_graph.core);
        g_graph.core = nullptr;
    }
    g_graph.pids.clear();
    g_graph.broken = false;
}

// Loop locked (or in the loop's thread).
void connect_locked() {
    if (g_graph.broken) disconnect_locked();
    if (g_graph.core) return;
    g_graph.core =
        pw_context_connect(g_graph.ctx, pw_properties_new(PW_KEY_APP_NAME, "Tessaly guard", nullptr), 0);
    if (!g_graph.core) return;
    pw_core_add_listener(g_graph.core, &g_graph.core_hook, &kCoreEvents, nullptr);
    g_graph.registry = pw_core_get_registry(g_graph.core, PW_VERSION_REGISTRY, 0);
    if (g_graph.registry)
        pw_registry_add_listener(g_graph.registry, &g_graph.registry_hook, &kRegistryEvents, nullptr);
}

// Every few seconds: a daemon that went away (a restart) is found again.
void on_retry(void*, uint64_t) { connect_locked(); }

}  // namespace

void graph_watch() {
    if (!g_graph.loop) {
        pw_init(nullptr, nullptr);
        g_graph.loop = pw_thread_loop_new("Tsly-guard", nullptr);
        if (!g_graph.loop) return;
        g_graph.ctx = pw_context_new(pw_thread_loop_get_loop(g_graph.loop), nullptr, 0);
        if (!g_graph.ctx || pw_thread_loop_start(g_graph.loop) < 0) {
            if (g_graph.ctx) pw_context_destroy(g_graph.ctx);
            pw_thread_loop_destroy(g_graph.loop);
            g_graph = Graph{};
            return;
        }
    }
    pw_thread_loop_lock(g_graph.loop);
    connect_locked();
    if (!g_graph.retry) {
        pw_loop* l = pw_thread_loop_get_loop(g_graph.loop);
        g_graph.retry = pw_loop_add_timer(l, on_retry, nullptr);
        timespec every{2, 0};
        if (g_graph.retry) pw_loop_update_timer(l, g_graph.retry, &every, &every, false);
    }
    pw_thread_loop_unlock(g_graph.loop);
}

void graph_unwatch() {
    if (!g_graph.loop) return;
    pw_thread_loop_lock(g_graph.loop);
    if (g_graph.retry) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(g_graph.loop), g_graph.retry);
        g_graph.retry = nullptr;
    }
    disconnect_locked();
    pw_thread_loop_unlock(g_graph.loop);
}

int graph_end_clients_of(pid_t pid) {
    if (!g_graph.loop) return 0;
    const std::string want = std::to_string(pid);
    int n = 0;
    pw_thread_loop_lock(g_graph.loop);
    if (g_graph.registry && !g_graph.broken)
        for (const auto& [id, p] : g_graph.pids)
            if (p == want) {
                pw_registry_destroy(g_graph.registry, id);
                ++n;
            }
    // Out now, not at the loop's next wake-up.
    if (n && g_graph.core) pw_core_sync(g_graph.core, PW_ID_CORE, 0);
    pw_thread_loop_unlock(g_graph.loop);
    return n;
}

}  // namespace guard::detail
