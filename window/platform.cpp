// platform — the clock, the SDL functions looked up at run time and the
// window services the interface and the crash reporter call.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "store/logger.h"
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
    if (g_win && compat::always_on_top()) compat::always_on_top()(g_win, on ? SDL_TRUE : SDL_FALSE);
}

bool spawn_xdg_open(const std::string& uri) {
    // Double fork: the grandchild belongs to init at once, so the handler can
    // take as long as it likes and no zombie is left behind.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            execlp("xdg-open", "xdg-open", uri.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

uint64_t ticks_ms() { return g_clock.advance(SDL_GetTicks()); }

void set_compact(bool compact, bool on_top) {
    if (g_win) apply_mode(compact, on_top);
}

void window_pos(int* x, int* y) {
    if (g_win) SDL_GetWindowPosition(g_win, x, y);
}

void window_size(int* w, int* h) {
    if (g_win) SDL_GetWindowSize(g_win, w, h);
}

void resize_window(int w, int h, int min_w, int min_h) {
    if (!g_win) return;
    SDL_SetWindowMinimumSize(g_win, min_w, min_h);
    SDL_SetWindowSize(g_win, w, h);
    update_scale();
    g_base.valid = false;
}

void quit() { g_running = false; }


void open_uri(const std::string& uri) {
    if (compat::OpenUrlFn fn = compat::open_url()) {
        if (fn(uri.c_str()) != 0) logger::warn("Cannot open address: " + uri);
        return;
    }
    if (!spawn_xdg_open(uri)) logger::warn("Cannot open address: " + uri);
}

}  // namespace platform
