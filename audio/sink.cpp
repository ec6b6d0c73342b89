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
    if (g_loop.native) return ensure_node(snap);
    if (const Snapshot::Sink* k = find_sink(snap, kSinkName)) {
        if (g_loop.module == kNone && k->owner_module != kNone) {
            g_loop.module = k->owner_module;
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
    logger::info("Virtual sink loaded (module " + std::to_string(idx) + ")");
    snap = query();
    return find_sink(snap, kSinkName) != nullptr;
}


bool connection_alive() {
    return g_loop.ctx && !g_loop.stalled && !g_loop.ctx_lost.load() && pa_context_get_state(g_loop.ctx) == PA_CONTEXT_READY;
}

void take_over(const Snapshot& snap, const std::string& target) {
    if (snap.default_sink != kSinkName && snap.default_sink != kSibling) {
        set_default(kSinkName, 5000);
        bool ok = false;
        for (int i = 0; i < 10 && !ok; ++i) {
            std::string def;
            wait_op(pa_context_get_server_info(g_loop.ctx, on_default_name, &def));
            // Only an answer on a live connection says anything about the
            // server: a check that failed because the connection died (or
            // the server hangs) must not shut the takeover off for good.
            if (!connection_alive()) return;
            ok = def == kSinkName;
            if (!ok) wait_ms(100);
        }
        if (ok) g_loop.default_refusals = 0;
        if (!ok && connection_alive()) {
            // A server that has just started may still be restoring the
            // default it remembers, and that can land over ours: one refusal
            // says nothing yet, and the next pass tries again. Only a second
            // one in a row on the same connection means it cannot be set.
            if (++g_loop.default_refusals < 2) {
                mark_dirty();
                return;
            }
            g_loop.restricted = true;
            logger::warn(
                "Default device cannot be set here (restricted environment) - the user picks the sink");
        }
    }
    if (g_loop.restricted) return;
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    if (!virt) return;
    const Snapshot::Sink* tgt = find_sink(snap, target);
    const Snapshot::Sink* def = find_sink(snap, snap.default_sink);
    const bool def_movable = snap.default_sink != kSibling;
    const uint32_t own = pa_context_get_index(g_loop.ctx);
    for (const Snapshot::Input& in : snap.inputs) {
        if (in.client == own || in.own_process || in.sink == virt->index) continue;
        if ((tgt && in.sink == tgt->index) || (def && def_movable && in.sink == def->index))
            move_input(in.index, virt->index);
    }
}

// Removes the virtual sink and gives the default and the streams to target.
void teardown(const Snapshot& snap, const std::string& target, bool restore_default) {
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    const Snapshot::Sink* tgt = target.empty() ? nullptr : find_sink(snap, target);
    close_play();
    if (!virt) {
        native::close();
        g_loop.module = kNone;
        guard::disarmed();
        return;
    }
    if (tgt) {
        if (restore_default && snap.default_sink == kSinkName)
            set_default(target, g_loop.restricted ? 1000 : 5000);
        if (!g_loop.restricted) {
            const uint32_t own = pa_context_get_index(g_loop.ctx);
            for (const Snapshot::Input& in : snap.inputs)
                if (in.sink == virt->index && in.client != own) move_input(in.index, tgt->index);
        }
    }
    if (g_loop.rec && g_loop.rec_routed) close_rec();
    if (native::sink_open()) {
        remove_node();
        return;
    }
    if (virt->owner_module == kNone) {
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

}  // namespace audio::detail
