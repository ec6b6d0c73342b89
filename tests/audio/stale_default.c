// Preloaded into the engine's probe: a stand-in for a long-lived connection
// whose view of the default sink lags behind the server's. For
// $TSLY_STALE_DEFAULT_MS milliseconds after a connection asked to make
// "tessaly" the default, that connection's server information still names
// the default it showed before, and the server's change event reaches it
// only when that time is over. The server itself, and any other connection,
// see the change at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_CONTEXTS 16

struct Conn {
    pa_context* ctx;
    pa_mainloop_api* api;
    unsigned long long stale_until_ms;  // 0: not stale
    char shown[256];                    // the default this connection showed last
    pa_context_subscribe_cb_t sub_cb;
    void* sub_ud;
    int event_held;
};

static struct Conn g_conns[MAX_CONTEXTS];

static unsigned long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000ull + (unsigned long long)ts.tv_nsec / 1000000ull;
}

static struct Conn* conn_of(pa_context* c, int create) {
    for (int i = 0; i < MAX_CONTEXTS; ++i)
        if (g_conns[i].ctx == c) return &g_conns[i];
    if (!create) return NULL;
    for (int i = 0; i < MAX_CONTEXTS; ++i)
        if (!g_conns[i].ctx) {
            memset(&g_conns[i], 0, sizeof g_conns[i]);
            g_conns[i].ctx = c;
            return &g_conns[i];
        }
    return NULL;
}

static int stale(struct Conn* k) { return k && k->stale_until_ms && now_ms() < k->stale_until_ms; }

#define REAL(name) static __typeof__(name)* real_##name; \
    if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

// A new context starts afresh, also where a freed one had the same address.
// (Its end is not watched: libpulse unrefs contexts internally, with every
// operation released.)
pa_context* pa_context_new_with_proplist(pa_mainloop_api* api, const char* name, const pa_proplist* p) {
    REAL(pa_context_new_with_proplist);
    pa_context* c = real_pa_context_new_with_proplist(api, name, p);
    struct Conn* k = c ? conn_of(c, 1) : NULL;
    if (k) {
        memset(k, 0, sizeof *k);
        k->ctx = c;
        k->api = api;
    }
    return c;
}

// ---- the default in the server information --------------------------------------

struct InfoCall {
    pa_server_info_cb_t cb;
    void* ud;
};

static void on_info(pa_context* c, const pa_server_info* i, void* ud) {
    struct InfoCall call = *(struct InfoCall*)ud;
    free(ud);
    struct Conn* k = conn_of(c, 0);
    if (i && stale(k)) {
        pa_server_info copy = *i;
        copy.default_sink_name = k->shown;
        call.cb(c, &copy, call.ud);
        return;
    }
    if (i && k && i->default_sink_name) {
        strncpy(k->shown, i->default_sink_name, sizeof k->shown - 1);
        k->shown[sizeof k->shown - 1] = 0;
    }
    call.cb(c, i, call.ud);
}

pa_operation* pa_context_get_server_info(pa_context* c, pa_server_info_cb_t cb, void* ud) {
    REAL(pa_context_get_server_info);
    struct InfoCall* call = malloc(sizeof *call);
    if (!call) return NULL;
    call->cb = cb;
    call->ud = ud;
    pa_operation* op = real_pa_context_get_server_info(c, on_info, call);
    if (!op) free(call);
    return op;
}

// ---- the change event -------------------------------------------------------------

static void deliver_held(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* ud) {
    (void)tv;
    api->time_free(e);
    struct Conn* k = conn_of((pa_context*)ud, 0);
    if (!k || !k->event_held) return;
    k->event_held = 0;
    if (k->sub_cb)
        k->sub_cb(k->ctx, (pa_subscription_event_type_t)(PA_SUBSCRIPTION_EVENT_SERVER | PA_SUBSCRIPTION_EVENT_CHANGE),
                  PA_INVALID_INDEX, k->sub_ud);
}

static void on_event(pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* ud) {
    (void)ud;
    struct Conn* k = conn_of(c, 0);
    if (!k || !k->sub_cb) return;
    const unsigned fac = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (fac == PA_SUBSCRIPTION_EVENT_SERVER && stale(k) && k->api) {
        if (!k->event_held) {
            k->event_held = 1;
            struct timeval tv;
            pa_gettimeofday(&tv);
            pa_timeval_add(&tv, (pa_usec_t)(k->stale_until_ms - now_ms()) * 1000);
            k->api->time_new(k->api, &tv, deliver_held, c);
        }
        return;
    }
    k->sub_cb(c, t, idx, k->sub_ud);
}

void pa_context_set_subscribe_callback(pa_context* c, pa_context_subscribe_cb_t cb, void* ud) {
    REAL(pa_context_set_subscribe_callback);
    struct Conn* k = conn_of(c, 1);
    if (!k) {
        real_pa_context_set_subscribe_callback(c, cb, ud);
        return;
    }
    k->sub_cb = cb;
    k->sub_ud = ud;
    real_pa_context_set_subscribe_callback(c, cb ? on_event : NULL, NULL);
}

// ---- asking for the default ----------------------------------------------------------

pa_operation* pa_context_set_default_sink(pa_context* c, const char* name, pa_context_success_cb_t cb,
                                          void* ud) {
    REAL(pa_context_set_default_sink);
    const char* ms = getenv("TSLY_STALE_DEFAULT_MS");
    struct Conn* k = conn_of(c, 1);
    if (k && ms && name && strcmp(name, "tessaly") == 0 && !stale(k))
        k->stale_until_ms = now_ms() + strtoull(ms, NULL, 10);
    return real_pa_context_set_default_sink(c, name, cb, ud);
}
