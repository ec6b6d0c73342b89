// platform — the clock, the SDL functions looked up at run time and the
// window services the interface and the crash reporter call.
#include "store/logger.h"
#include "store/spawn.h"
#include "window/detail.h"
#include "window/window.h"

namespace platform {

uint64_t TickClock::advance(uint32_t reading) {
    if (reading < last) high += uint64_t(1) << 32;
    last = reading;
    return high + reading;
}

namespace {

TickClock g_clock;

}  // namespace

namespace compat {

void* sdl_symbol(const char* name) {
    // Looked up in the library the process runs with, not the one it was
    // built against, so an older SDL2 simply lacks the optional calls.
    static void* lib = SDL_LoadObject("libSDL2-2.0.so.0");
    return lib ? SDL_LoadFunction(lib, name) : nullptr;
}

using AlwaysOnTopFn = void (*)(SDL_Window*, SDL_bool);
using OpenUrlFn = int (*)(const char*);

AlwaysOnTopFn always_on_top() {
    static AlwaysOnTopFn fn = reinterpret_cast<AlwaysOnTopFn>(sdl_symbol("SDL_SetWindowAlwaysOnTop"));
    return fn;
}

OpenUrlFn open_url() {
    static OpenUrlFn fn = reinterpret_cast<OpenUrlFn>(sdl_symbol("SDL_OpenURL"));
    return fn;
}

}  // namespace compat

void set_always_on_top(bool on) {
    if (g_ctx.win && compat::always_on_top()) compat::always_on_top()(g_ctx.win, on ? SDL_TRUE : SDL_FALSE);
}

uint64_t ticks_ms() { return g_clock.advance(SDL_GetTicks()); }

void set_compact(bool compact, bool on_top) {
    if (g_ctx.win) apply_mode(compact, on_top);
}

void window_pos(int* x, int* y) {
    if (!g_ctx.win) return;
    // SDL answers with the client area's corner; the frame's is the point
    // place() is given back at the next start or view switch.
    int cx = 0, cy = 0, top = 0, left = 0;
    SDL_GetWindowPosition(g_ctx.win, &cx, &cy);
    SDL_GetWindowBordersSize(g_ctx.win, &top, &left, nullptr, nullptr);
    *x = cx - left;
    *y = cy - top;
}

void window_size(int* w, int* h) {
    if (g_ctx.win) SDL_GetWindowSize(g_ctx.win, w, h);
}

void resize_window(int w, int h, int min_w, int min_h) {
    if (!g_ctx.win) return;
    SDL_SetWindowMinimumSize(g_ctx.win, min_w, min_h);
    SDL_SetWindowSize(g_ctx.win, w, h);
    update_scale();
    g_ctx.base.valid = false;
}

void quit() { g_ctx.running = false; }


void open_uri(const std::string& uri) {
    if (compat::OpenUrlFn fn = compat::open_url()) {
        if (fn(uri.c_str()) != 0) logger::warn("Cannot open address: " + uri + " (" + SDL_GetError() + ")");
        return;
    }
    // The handler may take its time: nobody waits for it.
    std::string why;
    if (!spawn::detached({"xdg-open", uri}, &why)) logger::warn("Cannot open address: " + uri + " (" + why + ")");
}

}  // namespace platform
