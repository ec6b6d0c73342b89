// Undoing a takeover left by a dead process. Runs in the guard process, on a
// plain single-threaded main loop of its own; shares nothing with the engine.
#include <pulse/pulseaudio.h>

#include "audio/audio.h"
#include "audio/detail.h"

namespace audio {
namespace {

constexpr int kConnectIterations = 3000;
constexpr int kRequestIterations = 2000;

struct Rescue {
    pa_mainloop* ml = nullptr;
    pa_context* ctx = nullptr;
    std::string default_sink;
    uint32_t owner = detail::kNone;
};

// Iterates until `op` is done (bounded), then releases it.
void run(Rescue& r, pa_operation* op) {
    if (!op) return;
    for (int i = 0; i < kRequestIterations && pa_operation_get_state(op) == PA_OPERATION_RUNNING; ++i)
        if (pa_mainloop_iterate(r.ml, 1, nullptr) < 0) break;
    pa_operation_unref(op);
}

void on_server(pa_context*, const pa_server_info* i, void* ud) {
    if (i && i->default_sink_name) static_cast<Rescue*>(ud)->default_sink = i->default_sink_name;
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    if (i && !eol) static_cast<Rescue*>(ud)->owner = i->owner_module;
}

void on_done(pa_context*, int, void*) {}

}  // namespace

bool rescue(const std::string& restore_to) {
    Rescue r;
    r.ml = pa_mainloop_new();
    if (!r.ml) return false;
    bool ok = false;
    r.ctx = pa_context_new(pa_mainloop_get_api(r.ml), "Tessaly guard");
    if (r.ctx && pa_context_connect(r.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
        for (int i = 0; i < kConnectIterations; ++i) {
            const pa_context_state_t st = pa_context_get_state(r.ctx);
            if (st != PA_CONTEXT_CONNECTING && st != PA_CONTEXT_AUTHORIZING &&
                st != PA_CONTEXT_SETTING_NAME)
                break;
            if (pa_mainloop_iterate(r.ml, 1, nullptr) < 0) break;
        }
        if (pa_context_get_state(r.ctx) == PA_CONTEXT_READY) {
            run(r, pa_context_get_server_info(r.ctx, on_server, &r));
            run(r, pa_context_get_sink_info_by_name(r.ctx, kSinkName, on_sink, &r));
            if (r.default_sink == kSinkName && !restore_to.empty())
                run(r, pa_context_set_default_sink(r.ctx, restore_to.c_str(), on_done, nullptr));
            if (r.owner != detail::kNone)
                run(r, pa_context_unload_module(r.ctx, r.owner, on_done, nullptr));
            ok = true;
        }
    }
    if (r.ctx) {
        pa_context_disconnect(r.ctx);
        pa_context_unref(r.ctx);
    }
    pa_mainloop_free(r.ml);
    return ok;
}

}  // namespace audio
