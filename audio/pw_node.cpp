// The graph's sink node as the control connection sees it (sink.cpp's side
// of audio/native.h): made when missing, in place of a null sink an earlier
// run left, and removed. Control thread, main loop's lock held.
#include <pulse/pulseaudio.h>

#include "audio/native.h"
#include "audio/state.h"
#include "store/logger.h"

namespace audio::detail {

bool ensure_node(Snapshot& snap) {
    if (!native::sink_open()) {
        // A node of ours just closed (bypass, a lost connection) leaves the
        // service's list a moment later.
        const Clock::time_point t0 = Clock::now();
        for (;;) {
            const Snapshot::Sink* k = find_sink(snap, kSinkName);
            if (!k || k->owner_module != kNone || ms_since(t0) > 1000) break;
            wait_ms(20);
            snap = query();
            if (g_loop.stalled) return false;
        }
        if (const Snapshot::Sink* k = find_sink(snap, kSinkName)) {
            // Not ours to replace: only a null sink left by an earlier run
            // on the other road is (its module says so). Our node beside it,
            // under the same name, would leave the streams split between two.
            if (k->owner_module == kNone) return false;
            const uint32_t mod = k->owner_module;
            wait_op(pa_context_unload_module(g_loop.ctx, mod, on_success, nullptr));
            if (g_loop.stalled) return false;
            logger::info("Virtual sink of an earlier run removed (module " + std::to_string(mod) +
                         ") - the sink node takes its place");
            g_loop.module = kNone;
        }
        if (!native::open_sink()) return false;
        logger::info("Virtual sink created (own node in PipeWire's graph)");
    }
    // The PulseAudio service lists a new node a moment later.
    const Clock::time_point t0 = Clock::now();
    for (;;) {
        snap = query();
        if (g_loop.stalled) return false;
        if (find_sink(snap, kSinkName)) return true;
        if (ms_since(t0) > 3000) return false;
        wait_ms(20);
    }
}

void remove_node() {
    native::close();
    logger::info("Virtual sink removed (own node)");
    g_loop.module = kNone;
}

}  // namespace audio::detail
