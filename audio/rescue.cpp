// Undoing a takeover left by a dead process. Runs in the guard process, on a
// plain single-threaded main loop of its own; shares nothing with the engine.
//
// The server may be the reason we are here: stopped, restarting, or busy
// dying with us. So every step runs against a clock (a blocking iteration
// alone would wait for the client library's own half-minute time-out), and
// an attempt that cannot reach the server, or gets no answer in time, is
// given up and started again on a new connection until the patience runs
// out. Leaving the desktop's default on a sink that nobody drains any more
// is the one outcome this exists to prevent.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/audio.h"
#include "audio/detail.h"

namespace audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStepTime = std::chrono::seconds(5);        // connect, or one request
constexpr auto kRetryPause = std::chrono::milliseconds(250);

struct Rescue {
    pa_mainloop* ml = nullptr;
    pa_context* ctx = nullptr;
    std::string default_sink;
    bool listed = false;  // our sink
    uint32_t owner = detail::kNone;
};

// One iteration that waits at most until `until`. False when the loop failed.
bool iterate_until(pa_mainloop* ml, Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
    if (pa_mainloop_prepare(ml, left.count() > 0 ? (int)left.count() : 0) < 0) return false;
    if (pa_mainloop_poll(ml) < 0) return false;
    return pa_mainloop_dispatch(ml) >= 0;
}

Clock::time_point step_end(Clock::time_point give_up) { return std::min(Clock::now() + kStepTime, give_up); }

// Runs until `op` is done, within one step's time; releases it. False when
// the server did not answer in time (or the connection broke).
bool run(Rescue& r, pa_operation* op, Clock::time_point give_up) {
    if (!op) return false;
    const Clock::time_point until = step_end(give_up);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Clock::now() < until)
        if (!iterate_until(r.ml, until)) break;
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done && pa_context_get_state(r.ctx) == PA_CONTEXT_READY;
}

void on_server(pa_context*, const pa_server_info* i, void* ud) {
    Rescue* r = static_cast<Rescue*>(ud);
    if (i && i->default_sink_name) r->default_sink = i->default_sink_name;
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    if (!i || eol) return;
    Rescue* r = static_cast<Rescue*>(ud);
    r->listed = true;
    r->owner = i->owner_module;
}

void on_done(pa_context*, int, void*) {}

bool connecting(pa_context_state_t st) {
    return st == PA_CONTEXT_UNCONNECTED || st == PA_CONTEXT_CONNECTING || st == PA_CONTEXT_AUTHORIZING ||
           st == PA_CONTEXT_SETTING_NAME;
}

// One attempt on a new connection. True when everything was done (or there
// was nothing to do); false when it must be tried again.
bool attempt(const std::string& restore_to, bool own_node, Clock::time_point give_up) {
    Rescue r;
    r.ml = pa_mainloop_new();
    if (!r.ml) return false;
    bool ok = false;
    r.ctx = pa_context_new(pa_mainloop_get_api(r.ml), "Tessaly guard");
    if (r.ctx && pa_context_connect(r.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
        const Clock::time_point until = step_end(give_up);
        while (connecting(pa_context_get_state(r.ctx)) && Clock::now() < until)
            if (!iterate_until(r.ml, until)) break;
        if (pa_context_get_state(r.ctx) == PA_CONTEXT_READY &&
            run(r, pa_context_get_server_info(r.ctx, on_server, &r), give_up)) {
            // A missing sink is an answer too: the operation ends with an
            // error and no entry, and there is nothing to unload.
            pa_operation* op = pa_context_get_sink_info_by_name(r.ctx, kSinkName, on_sink, &r);
            ok = run(r, op, give_up);
            const bool ours = r.default_sink == kSinkName || (own_node && !r.listed);
            if (ok && ours && !restore_to.empty())
                ok = run(r, pa_context_set_default_sink(r.ctx, restore_to.c_str(), on_done, nullptr), give_up);
            if (ok && r.owner != detail::kNone)
                ok = run(r, pa_context_unload_module(r.ctx, r.owner, on_done, nullptr), give_up);
        }
    }
    if (r.ctx) {
        pa_context_disconnect(r.ctx);
        pa_context_unref(r.ctx);
    }
    pa_mainloop_free(r.ml);
    return ok;
}

}  // namespace

bool rescue(const std::string& restore_to, int patience_ms, bool own_node) {
    const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(patience_ms);
    for (;;) {
        if (attempt(restore_to, own_node, give_up)) return true;
        if (Clock::now() + kRetryPause >= give_up) return false;
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace audio
