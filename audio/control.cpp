// The connection to the sound server and the control thread: bounded waits
// for the server, the pass (the server's picture to decide(), its plan
// carried out, the result published), connecting and the thread's loop.
#include <pulse/pulseaudio.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "audio/guard.h"
#include "audio/native.h"
#include "audio/state.h"
#include "crash/crash_handler.h"
#include "store/logger.h"

namespace audio::detail {
namespace {

constexpr const char* kNotAnswering = "Sound server not answering - request dropped";

bool context_busy(pa_context_state_t st) {
    return st == PA_CONTEXT_CONNECTING || st == PA_CONTEXT_AUTHORIZING || st == PA_CONTEXT_SETTING_NAME;
}

void on_wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*) {
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

}  // namespace

// ---- waiting for the server ----------------------------------------------------

void mark_dirty() {
    {
        Hold lock(g_ctl.mtx);
        g_ctl.dirty = true;
    }
    g_ctl.cv.notify_all();
}

long ms_since(Clock::time_point t0) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

void Ticker::arm(long ms) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(g_loop.ml);
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, (pa_usec_t)ms * 1000);
    if (!ev)
        ev = api->time_new(api, &tv, on_wake, nullptr);
    else
        api->time_restart(ev, &tv);
}

Ticker::~Ticker() {
    if (ev) pa_threaded_mainloop_get_api(g_loop.ml)->time_free(ev);
}

// Waits (lock held) until `op` is done, at most `ms`. False on time-out.
bool wait_for(pa_operation* op, long ms) {
    const Clock::time_point t0 = Clock::now();
    Ticker t;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (ms_since(t0) > ms) return false;
        t.arm(100);
        pa_threaded_mainloop_wait(g_loop.ml);
    }
    return true;
}

// Waits for `op` at most `ms` (5 s unless stated), then releases it. A
// request that is not answered in time is cancelled.
void wait_op(pa_operation* op, long ms) {
    if (!op) return;
    if (g_loop.stalled) {
        pa_operation_cancel(op);
    } else if (!wait_for(op, ms)) {
        logger::warn(kNotAnswering);
        pa_operation_cancel(op);
        g_loop.stalled = true;
    }
    pa_operation_unref(op);
}

// Sleeps `ms` on the main loop (the lock is released meanwhile).
void wait_ms(long ms) {
    const Clock::time_point t0 = Clock::now();
    Ticker t;
    for (long left = ms; left > 0; left = ms - ms_since(t0)) {
        t.arm(left);
        pa_threaded_mainloop_wait(g_loop.ml);
    }
}

std::string failure_text(int error, bool timed_out) {
    if (timed_out) return pa_strerror(PA_ERR_TIMEOUT);
    return pa_strerror(error != PA_OK ? error : PA_ERR_UNKNOWN);
}

std::string last_error() {
    return failure_text(g_loop.ctx ? pa_context_errno(g_loop.ctx) : PA_ERR_CONNECTIONTERMINATED, false);
}

void on_success(pa_context*, int, void*) { pa_threaded_mainloop_signal(g_loop.ml, 0); }

namespace {

void on_fresh_state(pa_context*, void*) { pa_threaded_mainloop_signal(g_loop.ml, 0); }

void on_fresh_server(pa_context*, const pa_server_info* i, void* ud) {
    if (i && i->default_sink_name) *static_cast<std::string*>(ud) = i->default_sink_name;
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

}  // namespace

std::string fresh_default() {
    std::string name;
    pa_proplist* p = stream_props("check");
    pa_context* c = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(g_loop.ml), kAppName, p);
    pa_proplist_free(p);
    if (!c) return name;
    pa_context_set_state_callback(c, on_fresh_state, nullptr);
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
        const Clock::time_point t0 = Clock::now();
        Ticker t;
        pa_context_state_t st;
        while (((st = pa_context_get_state(c)) == PA_CONTEXT_UNCONNECTED || context_busy(st)) &&
               ms_since(t0) < 2000) {
            t.arm(100);
            pa_threaded_mainloop_wait(g_loop.ml);
        }
        if (pa_context_get_state(c) == PA_CONTEXT_READY) {
            if (pa_operation* op = pa_context_get_server_info(c, on_fresh_server, &name)) {
                if (!wait_for(op, 2000)) pa_operation_cancel(op);
                pa_operation_unref(op);
            }
        }
    }
    pa_context_set_state_callback(c, nullptr, nullptr);
    pa_context_disconnect(c);
    pa_context_unref(c);
    return name;
}

bool server_answers(long ms) {
    std::string name;
    pa_operation* op = pa_context_get_server_info(g_loop.ctx, on_fresh_server, &name);
    if (!op) return false;
    const bool ok = wait_for(op, ms);
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
}

namespace {

// ---- the pass ---------------------------------------------------------------

void publish(const Snapshot& snap, const std::string& target, bool output_missing,
             bool processing, bool select_output) {
    if (g_loop.stalled) return;  // the picture is incomplete: keep the last one
    bool muted = false;
    const Snapshot::Sink* tgt = target.empty() ? nullptr : find_sink(snap, target);
    if (tgt) muted = tgt->muted;
    if (processing && !muted) {
        const Snapshot::Sink* virt = find_sink(snap, kSinkName);
        muted = virt && virt->muted;
    }
    std::vector<Device> devs = detail::device_list(snap.sinks);
    std::string desc;
    for (const Device& d : devs)
        if (d.name == target) desc = d.description;
    Hold lock(g_ctl.mtx);
    g_ctl.devices = std::move(devs);
    g_ctl.status.state = State::connected;
    g_ctl.status.processing = processing;
    g_ctl.status.output = target;
    g_ctl.status.output_description = desc;
    g_ctl.status.output_missing = output_missing;
    g_ctl.status.follow = g_loop.follow;
    g_ctl.status.muted = muted;
    g_ctl.status.select_output = select_output;
    g_ctl.status.road = g_loop.pipewire ? "pipewire-pulse" : "pulse";
}

// The road of this pass (audio/native.h); the other road's streams go when
// it changes. The thread that carries the sound gets real-time scheduling.
void choose_road() {
    const bool native = native::choose(g_loop.pipewire, pa_context_is_local(g_loop.ctx) == 1);
    if (native != g_loop.native) {
        if (native) {
            close_play();
            if (g_loop.rec_routed) close_rec();
        } else {
            native::close();
        }
        g_loop.native = native;
    }
    if (!native) request_realtime(g_loop.thread_self, g_loop.thread_tid);
}

// What this process holds, as the pass starts.
Held held() {
    Held h;
    h.graph = g_loop.native;
    h.module = g_loop.module;
    h.node = native::sink_open();
    h.client = pa_context_get_index(g_loop.ctx);
    h.follow = g_loop.follow;
    h.restricted = g_loop.restricted;
    if (stream_ok(g_loop.play)) h.play_sink = g_loop.play_sink;
    if (stream_ok(g_loop.rec)) h.record_source = g_loop.rec_source;
    h.record_open = g_loop.rec != nullptr;
    h.record_routed = g_loop.rec_routed;
    if (native::playing()) h.graph_play = native::play_target();
    return h;
}

// Carries the plan's actions out in order, up to the first that fails.
// False when making the sink failed.
bool carry_out(const Plan& plan, Snapshot& now, bool& asked) {
    g_loop.follow = plan.follow;
    for (const Action& a : plan.actions)
        if (!carry_out(a, now, asked)) return a.kind != Action::Kind::make_sink;
    return true;
}

// One decision pass: the picture, decide(), its plan carried out, the
// result published.
void reconcile(const Wishes& wishes) {
    Snapshot snap = query();
    if (g_loop.stalled) return;  // no reliable picture: change nothing
    // The streams are tuned per server (stream.cpp), and opened by the plan.
    g_loop.pipewire = snap.server_name.find("PipeWire") != std::string::npos;
    choose_road();

    const Plan plan = decide(snap, held(), wishes);
    bool asked = false;
    const bool made = carry_out(plan, snap, asked);
    if (plan.publish == Publish::passive) {
        std::vector<Device> devs = detail::device_list(snap.sinks);
        {
            Hold lock(g_ctl.mtx);
            g_ctl.devices = std::move(devs);
            g_ctl.status.state = State::other_instance;
            g_ctl.status.processing = false;
            g_ctl.status.follow = g_loop.follow;
        }
        if (!g_loop.said) {
            logger::warn("Another installation is running - this one stays passive");
            g_loop.said = true;
        }
        return;
    }
    if (plan.publish == Publish::nothing) return;
    if (!made) {  // no sink to play through: published at once, as not processed
        publish(snap, plan.target, plan.output_missing, false, false);
        return;
    }
    if (plan.look) snap = query();
    if (plan.publish == Publish::plain) {
        publish(snap, plan.target, plan.output_missing, false, false);
        return;
    }
    const Prompt prompt = judge_prompt(wishes.takeover, snap.default_sink, asked, g_loop.restricted);
    if (prompt.again) {
        g_loop.default_refusals = std::max(g_loop.default_refusals, 1);
        mark_dirty();
    }
    const bool processing = g_loop.native ? native::playing() && native::sink_open()
                                          : stream_ok(g_loop.play) && stream_ok(g_loop.rec);
    publish(snap, plan.target, plan.output_missing, processing, prompt.select_output);
}

// ---- connection and control thread ------------------------------------------

void on_ctx_state(pa_context* c, void*) {
    const pa_context_state_t st = pa_context_get_state(c);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        g_loop.ctx_lost.exchange(true);
        mark_dirty();
    }
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

void on_event(pa_context*, pa_subscription_event_type_t t, uint32_t, void*) {
    const unsigned fac = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (fac == PA_SUBSCRIPTION_EVENT_SINK || (fac == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) ||
        (fac == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_NEW))
        mark_dirty();
}

void disconnect_locked() {
    close_rec();
    close_play();
    if (g_loop.ctx) {
        pa_context_set_state_callback(g_loop.ctx, nullptr, nullptr);
        pa_context_set_subscribe_callback(g_loop.ctx, nullptr, nullptr);
        pa_context_disconnect(g_loop.ctx);
        pa_context_unref(g_loop.ctx);
        g_loop.ctx = nullptr;
    }
}

// Lock held. True when a ready context exists afterwards.
bool connect_locked() {
    pa_proplist* p = stream_props("control");
    g_loop.ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(g_loop.ml), kAppName, p);
    pa_proplist_free(p);
    if (!g_loop.ctx) return false;
    g_loop.ctx_lost.exchange(false);
    pa_context_set_state_callback(g_loop.ctx, on_ctx_state, nullptr);
    if (pa_context_connect(g_loop.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
        const Clock::time_point t0 = Clock::now();
        Ticker t;
        while (context_busy(pa_context_get_state(g_loop.ctx)) && ms_since(t0) < 5000) {
            t.arm(100);
            pa_threaded_mainloop_wait(g_loop.ml);
        }
    }
    if (pa_context_get_state(g_loop.ctx) != PA_CONTEXT_READY) return false;
    pa_context_set_subscribe_callback(g_loop.ctx, on_event, nullptr);
    wait_op(pa_context_subscribe(g_loop.ctx,
                                 (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SINK |
                                                          PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                          PA_SUBSCRIPTION_MASK_SERVER),
                                 on_success, nullptr));
    const char* server = pa_context_get_server(g_loop.ctx);
    logger::info(std::string("Sound server connected: ") + (server ? server : "?"));
    // Whether the default can be set is a property of this server (and of
    // the sandbox around us), found out anew on each connection: the server
    // behind a new connection may be another one, restarted or replaced.
    g_loop.restricted = false;
    g_loop.default_refusals = 0;
    g_loop.view_lags = false;
    return true;
}

// The exit path: gives back what this process loaded or adopted, and only
// that. Without a module of our own (bypass, passive beside another copy, a
// device listing) the sink on the server belongs to someone else, and so do
// the default and the streams on it.
void finish() {
    pa_threaded_mainloop_lock(g_loop.ml);
    g_loop.stalled = false;
    bool left = g_loop.module == kNone && g_loop.sink_left;
    if (g_loop.ctx && !g_loop.ctx_lost.load() && own_sink()) {
        Snapshot snap = query();
        Wishes wishes;
        wishes.quit = true;
        {
            Hold lock(g_ctl.mtx);
            wishes.takeover = g_ctl.takeover;
        }
        bool asked = false;
        if (!g_loop.stalled) carry_out(decide(snap, held(), wishes), snap, asked);
        left = g_loop.stalled;
    }
    disconnect_locked();
    const std::string restore_to = g_loop.follow;
    pa_threaded_mainloop_unlock(g_loop.ml);
    // Our sink is still on a server this connection could not clean up (it
    // was given up, or did not answer now): one more try on a connection of
    // its own, as the guard would after a crash, briefly.
    if (left) audio::rescue(restore_to, 2000);
    if (g_stats.dropped.load() || g_stats.underflows.load())
        logger::info("Audio path total: dropped " + std::to_string(g_stats.dropped.load()) + " bytes in " +
                     std::to_string(g_stats.drop_events.load()) + " chunks, buffer underruns " +
                     std::to_string(g_stats.underflows.load()) + "x");
}

void control_loop() {
    bool no_server_said = false;
    Clock::time_point last_report = Clock::now();
    uint64_t last_drops = g_stats.drop_events.load(), last_under = g_stats.underflows.load();

    for (;;) {
        // 1. statistics, at most once a minute
        if (Clock::now() - last_report >= std::chrono::seconds(60)) {
            last_report = Clock::now();
            const uint64_t d = g_stats.drop_events.load(), u = g_stats.underflows.load();
            if (d != last_drops || u != last_under)
                logger::info("Audio path last minute: " + std::to_string(d - last_drops) + "x dropped, " +
                             std::to_string(u - last_under) + "x buffer underrun");
            last_drops = d;
            last_under = u;
        }

        // 2. wait for work
        {
            Hold lock(g_ctl.mtx);
            bool timed_out = false;
            if (!g_ctl.dirty) {
                const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
                timed_out = !g_ctl.cv.wait_until(g_ctl.mtx, until, [] { return g_ctl.dirty || g_ctl.quit; });
            }
            if (g_ctl.quit) break;
            if (timed_out && !g_ctl.dirty && g_loop.ctx && !g_loop.ctx_lost.load() &&
                g_ctl.status.state != State::other_instance)
                continue;
        }

        // 3. let a burst of events settle
        {
            struct timespec ts = {0, 60 * 1000 * 1000};
            while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
        }

        // 4. take the wishes
        Wishes wishes;
        {
            Hold lock(g_ctl.mtx);
            g_ctl.dirty = false;
            wishes.active = g_ctl.want_active;
            wishes.takeover = g_ctl.takeover;
            wishes.output = g_ctl.want_output;
            wishes.mute = g_ctl.want_mute;
            wishes.restore_hint = g_ctl.restore_hint;
            g_ctl.want_mute = -1;
        }
        wishes.spectrum = g_spectrum_wanted.load();

        // 5.-9. the server part of the pass
        pa_threaded_mainloop_lock(g_loop.ml);
        g_loop.stalled = false;
        if (g_loop.ctx_lost.load()) {
            disconnect_locked();
            g_loop.module = kNone;  // the module went with the connection
        }
        if (!g_loop.ctx) {
            if (connect_locked()) {
                std::string hint;
                {
                    Hold lock(g_ctl.mtx);
                    hint = g_ctl.restore_hint;
                }
                if (g_loop.follow.empty() && !reserved(hint)) g_loop.follow = hint;
                no_server_said = false;
            } else {
                if (g_loop.ctx) disconnect_locked();
                pa_threaded_mainloop_unlock(g_loop.ml);
                if (!no_server_said) logger::warn("No sound server reachable");
                no_server_said = true;
                {
                    Hold lock(g_ctl.mtx);
                    g_ctl.status.state = State::no_server;
                    g_ctl.status.processing = false;
                    g_ctl.dirty = true;
                }
                continue;
            }
        }
        reconcile(wishes);
        if (!g_loop.stalled) log_audio_hardware();
        if (g_loop.stalled) {
            // A request or a stream went unanswered: this connection is given
            // up, and all it asked for with it, instead of being asked again
            // and again. What a client leaves pending or half-made on a server
            // that is itself in trouble (restarting, its session manager not
            // yet up) can keep it from answering anyone until the client
            // goes; closing the connection is that going. Our sink stays on
            // the server and the next connection adopts it.
            if (g_loop.module != kNone) g_loop.sink_left = true;
            g_loop.module = kNone;
            disconnect_locked();
            pa_threaded_mainloop_unlock(g_loop.ml);
            logger::warn("Sound server not answering - connection closed, connecting again");
            Hold lock(g_ctl.mtx);
            g_ctl.status.state = State::no_server;
            g_ctl.status.processing = false;
            g_ctl.dirty = true;
            // A pause before the next attempt, cut short by quitting.
            g_ctl.cv.wait_until(g_ctl.mtx, Clock::now() + std::chrono::seconds(1), [] { return g_ctl.quit; });
            continue;
        }
        pa_threaded_mainloop_unlock(g_loop.ml);
    }

    finish();
}

}  // namespace

void run_control_loop() {
    crash_handler::protect_thread();
    pthread_setname_np(pthread_self(), "Tsly-control");
    control_loop();
}

}  // namespace audio::detail
