// The virtual sink and the takeover: loading or adopting the sink, making it
// the default and moving the programs' streams onto it, and giving all of it
// back (teardown). Control thread, main loop's lock held.
#include <pulse/pulseaudio.h>

#include "audio/guard.h"
#include "audio/native.h"
#include "audio/state.h"
#include "store/logger.h"

namespace audio::detail {
namespace {

void move_input(uint32_t input, uint32_t sink) {
    wait_op(pa_context_move_sink_input_by_index(g_loop.ctx, input, sink, on_success, nullptr));
}

void on_index(pa_context*, uint32_t idx, void* ud) {
    *static_cast<uint32_t*>(ud) = idx;
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

void on_default_name(pa_context*, const pa_server_info* i, void* ud) {
    if (i) *static_cast<std::string*>(ud) = i->default_sink_name ? i->default_sink_name : "";
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

}  // namespace

void set_default(const std::string& name, long ms) {
    wait_op(pa_context_set_default_sink(g_loop.ctx, name.c_str(), on_success, nullptr), ms);
}

// Makes sure the virtual sink exists (adopting one left by an earlier run).
bool ensure_sink(Snapshot& snap) {
    g_loop.sink_fresh = false;
    if (g_loop.native) return ensure_node(snap);
    if (const Snapshot::Sink* k = find_sink(snap, kSinkName)) {
        if (g_loop.module == kNone && k->owner_module != kNone) {
            g_loop.module = k->owner_module;
            g_loop.sink_left = false;
            logger::info("Virtual sink taken over from the last run");
        }
        return true;
    }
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


bool connection_alive() {
    return g_loop.ctx && !g_loop.stalled && !g_loop.ctx_lost.load() && pa_context_get_state(g_loop.ctx) == PA_CONTEXT_READY;
}

namespace {

enum class Taken { yes, no, unknown };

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

}  // namespace

bool take_over(const Snapshot& snap, const std::string& target) {
    bool asked = false;
    if (snap.default_sink != kSinkName && snap.default_sink != kSibling) {
        set_default(kSinkName, 5000);
        asked = true;
        const Taken t = default_taken();
        if (t == Taken::unknown) return asked;
        if (t == Taken::yes) g_loop.default_refusals = 0;
        if (t == Taken::no) {
            // A server that has just started may still be restoring the
            // default it remembers, and that can land over ours: one refusal
            // says nothing yet, and the next pass tries again. Only a second
            // one in a row on the same connection means it cannot be set.
            if (++g_loop.default_refusals < 2) {
                mark_dirty();
                return asked;
            }
            g_loop.restricted = true;
            logger::warn(
                "Default device cannot be set here (restricted environment) - the user picks the sink");
        }
    }
    if (g_loop.restricted) return asked;
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    if (!virt) return asked;
    const Snapshot::Sink* tgt = find_sink(snap, target);
    const Snapshot::Sink* def = find_sink(snap, snap.default_sink);
    const bool def_movable = snap.default_sink != kSibling;
    const uint32_t own = pa_context_get_index(g_loop.ctx);
    for (const Snapshot::Input& in : snap.inputs) {
        if (in.client == own || in.own_process || in.sink == virt->index) continue;
        if ((tgt && in.sink == tgt->index) || (def && def_movable && in.sink == def->index))
            move_input(in.index, virt->index);
    }
    return asked;
}

// Gives the default and the streams on the virtual sink back to target.
// The sound path still runs meanwhile, so each stream goes on sounding
// through it until it plays on the device itself: switching off leaves no
// gap but the server's own time to move a stream.
void give_back(const Snapshot& snap, const std::string& target, bool restore_default) {
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    const Snapshot::Sink* tgt = target.empty() ? nullptr : find_sink(snap, target);
    if (!virt || !tgt) return;
    if (restore_default && snap.default_sink == kSinkName) set_default(target, g_loop.restricted ? 1000 : 5000);
    if (g_loop.restricted) return;
    const uint32_t own = pa_context_get_index(g_loop.ctx);
    for (const Snapshot::Input& in : snap.inputs)
        if (in.sink == virt->index && in.client != own) move_input(in.index, tgt->index);
}

// Closes the sound path (the playback stream, and the recording when it is
// the routed one) and unloads the virtual sink.
void remove_sink(const Snapshot& snap) {
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    close_play();
    if (g_loop.rec && g_loop.rec_routed) close_rec();
    if (native::sink_open()) {
        remove_node();
        return;
    }
    native::close();  // a node not (or no longer) in the graph: its streams all the same
    if (!virt || virt->owner_module == kNone) {
        g_loop.module = kNone;
        guard::disarmed();
        return;
    }
    const uint32_t mod = virt->owner_module;
    wait_op(pa_context_unload_module(g_loop.ctx, mod, on_success, nullptr));
    if (g_loop.stalled) return;  // not known to be gone: stay armed
    logger::info("Virtual sink removed (module " + std::to_string(mod) + ")");
    g_loop.module = kNone;
    guard::disarmed();
}

void teardown(const Snapshot& snap, const std::string& target, bool restore_default) {
    give_back(snap, target, restore_default);
    remove_sink(snap);
}

}  // namespace audio::detail
