// Carrying out the pass's actions (decide.cpp) on the server: loading the
// virtual sink, making it the default and checking that it took, moving
// streams, unloading. Control thread, main loop's lock held.
#include <pulse/pulseaudio.h>

#include "audio/guard.h"
#include "audio/native.h"
#include "audio/state.h"
#include "store/logger.h"

namespace audio::detail {
namespace {

void on_index(pa_context*, uint32_t idx, void* ud) {
    *static_cast<uint32_t*>(ud) = idx;
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

void on_default_name(pa_context*, const pa_server_info* i, void* ud) {
    if (i) *static_cast<std::string*>(ud) = i->default_sink_name ? i->default_sink_name : "";
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

}  // namespace

bool connection_alive() {
    return g_loop.ctx && !g_loop.stalled && !g_loop.ctx_lost.load() && pa_context_get_state(g_loop.ctx) == PA_CONTEXT_READY;
}

void set_default(const std::string& name, long ms) {
    wait_op(pa_context_set_default_sink(g_loop.ctx, name.c_str(), on_success, nullptr), ms);
}

namespace {

// Our sink exists afterwards: in the graph, our node; else the sink listed
// (loaded by us or adopted) or a null sink loaded now.
bool make_sink(Snapshot& snap) {
    g_loop.sink_fresh = false;
    if (g_loop.native) return ensure_node(snap);
    if (find_sink(snap, kSinkName)) return true;
    const std::string args = road(g_loop.pipewire).sink_args;
    uint32_t idx = kNone;
    wait_op(pa_context_load_module(g_loop.ctx, "module-null-sink", args.c_str(), on_index, &idx));
    if (idx == kNone) {
        if (!g_loop.stalled) logger::error("Virtual sink cannot be loaded: " + last_error());
        return false;
    }
    g_loop.module = idx;
    g_loop.sink_left = false;
    g_loop.sink_fresh = !g_loop.pipewire;
    logger::info("Virtual sink loaded (module " + std::to_string(idx) + ")");
    snap = query();
    return find_sink(snap, kSinkName) != nullptr;
}

// Whether the default became the virtual sink after we asked for it: up to
// 10 checks about 100 ms apart on our connection. A refusal is confirmed on
// a fresh connection before it counts: PipeWire's pulse service keeps one
// view of the default per client, and a long-lived one now and then goes on
// showing the old default (its change event late or lost) while the server
// and every new client already have ours.
Taken default_taken() {
    for (int i = 0; i < 10; ++i) {
        std::string def;
        wait_op(pa_context_get_server_info(g_loop.ctx, on_default_name, &def));
        // Only an answer on a live connection says anything about the
        // server: a check that failed because the connection died (or the
        // server hangs) must not shut the takeover off for good.
        if (!connection_alive()) return Taken::unknown;
        if (def == kSinkName) return Taken::yes;
        if (i < 9) wait_ms(100);
    }
    if (fresh_default() == kSinkName) {
        g_loop.view_lags = true;
        logger::info("Default device set; this connection still shows the old one, a new connection confirmed it");
        return Taken::yes;
    }
    return connection_alive() ? Taken::no : Taken::unknown;
}

// Makes our sink the default and checks that it took; the verdict on the
// refusals in a row says what follows.
bool take_default() {
    set_default(kSinkName, 5000);
    const Verdict v = judge_default(default_taken(), g_loop.default_refusals);
    g_loop.default_refusals = v.refusals;
    if (v.restricted) {
        g_loop.restricted = true;
        logger::warn("Default device cannot be set here (restricted environment) - the user picks the sink");
    }
    if (v.again) mark_dirty();
    return v.moves;
}

}  // namespace

bool carry_out(const Action& a, Snapshot& now, bool& asked) {
    switch (a.kind) {
    case Action::Kind::close_play:
        close_play();
        return true;
    case Action::Kind::close_record:
        close_rec();
        return true;
    case Action::Kind::close_graph:
        native::close();
        return true;
    case Action::Kind::mute:
        wait_op(pa_context_set_sink_mute_by_name(g_loop.ctx, a.sink.c_str(), a.on, on_success, nullptr));
        if (!a.on) wait_op(pa_context_set_sink_mute_by_name(g_loop.ctx, kSinkName, 0, on_success, nullptr));
        logger::info(a.on ? "Muted" : "Unmuted");
        return true;
    case Action::Kind::open_record:
        if (a.on) g_loop.proc.set_format((float)kStreamFormat.rate(), (int)kStreamFormat.channels());
        open_record(a.sink, a.on);
        return true;
    case Action::Kind::open_play:
        open_play(a.sink);
        return true;
    case Action::Kind::open_graph_play:
        native::open_play(a.sink);
        return true;
    case Action::Kind::adopt_sink:
        g_loop.module = a.index;
        g_loop.sink_left = false;
        logger::info("Virtual sink taken over from the last run");
        return true;
    case Action::Kind::make_sink:
        return make_sink(now);
    case Action::Kind::arm_guard:
        guard::armed(a.sink, g_loop.native);
        return true;
    case Action::Kind::take_default:
        asked = true;
        return take_default();
    case Action::Kind::set_default:
        set_default(a.sink, a.ms);
        return true;
    case Action::Kind::move:
        // By the sink's index in the newest picture: a sink made in this pass has one only there.
        if (const Snapshot::Sink* to = find_sink(now, a.sink))
            for (uint32_t in : a.inputs)
                wait_op(pa_context_move_sink_input_by_index(g_loop.ctx, in, to->index, on_success, nullptr));
        return true;
    case Action::Kind::unload:
        wait_op(pa_context_unload_module(g_loop.ctx, a.index, on_success, nullptr));
        if (g_loop.stalled) return false;  // not known to be gone: stay armed
        logger::info("Virtual sink removed (module " + std::to_string(a.index) + ")");
        g_loop.module = kNone;
        return true;
    case Action::Kind::remove_node:
        remove_node();
        return true;
    case Action::Kind::forget_sink:
        g_loop.module = kNone;
        return true;
    case Action::Kind::disarm_guard:
        guard::disarmed();
        return true;
    case Action::Kind::wait:
        wait_ms(a.ms);
        mark_dirty();
        return true;
    }
    return true;
}

}  // namespace audio::detail
