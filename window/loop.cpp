// run_gui: video start-up, the window and its renderer, signals, the frame
// loop and the shutdown.
#include <cairo.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_identity.h"
#include "crash/crash_handler.h"
#include "gfx/gfx.h"
#include "store/logger.h"
#include "store/settings.h"
#include "ui/ui.h"
#include "window/detail.h"
#include "window/window.h"

namespace platform {

Context g_ctx;

namespace {

// What signal handlers and other threads touch: lock-free atomics only.
struct Async {
    std::atomic<unsigned char> quit{0};   // SIGTERM or SIGINT arrived
    std::atomic<unsigned char> raise{0};  // SIGUSR1 arrived
    std::atomic<Uint32> wake_event{0};    // SDL's user event type; 0 without video
};
static_assert(std::atomic<unsigned char>::is_always_lock_free, "the signal flags must be lock-free");
Async g_async;
// Set by the caller before a run, for every run.
void (*g_pass_hook)() = nullptr;

void on_signal(int sig) {
    if (sig == SIGUSR1) g_async.raise.exchange(1);
    else g_async.quit.exchange(1);
}

void install_signals() {
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGUSR1, on_signal);
    // Start-up blocks the three until a handler is in place (a second copy
    // may signal as soon as the lock file names us); from here on they are
    // ours to take.
    const sigset_t set = run_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::string version_text(const SDL_version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

std::vector<std::string> graphics_lines(const SDL_RendererInfo& info) {
    std::vector<std::string> lines;
    SDL_version linked, built;
    SDL_GetVersion(&linked);
    SDL_VERSION(&built);
    const char* drv = SDL_GetCurrentVideoDriver();
    const std::string name = info.name ? info.name : "?";
    lines.push_back("SDL " + version_text(linked) + " (built with " + version_text(built) + "), video " +
                    (drv ? drv : "?") + ", renderer " + name +
                    ((info.flags & SDL_RENDERER_ACCELERATED) ? " accelerated" : " software") +
                    ", max texture " + std::to_string(info.max_texture_width) + "x" +
                    std::to_string(info.max_texture_height));
    if (name == "opengl" || name.rfind("opengles", 0) == 0) {
        using GetString = const unsigned char* (*)(unsigned int);
        if (auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"))) {
            auto str = [&](unsigned int which) {
                const unsigned char* s = get(which);
                return std::string(s ? reinterpret_cast<const char*>(s) : "?");
            };
            constexpr unsigned int kVendor = 0x1F00, kRenderer = 0x1F01, kVersion = 0x1F02;
            lines.push_back("OpenGL: " + str(kRenderer) + " | " + str(kVersion) + " | " + str(kVendor));
        }
    }
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode mode;
        SDL_Rect bounds;
        std::memset(&mode, 0, sizeof mode);
        std::memset(&bounds, 0, sizeof bounds);
        float ddpi = 0;
        SDL_GetCurrentDisplayMode(i, &mode);
        SDL_GetDisplayBounds(i, &bounds);
        SDL_GetDisplayDPI(i, &ddpi, nullptr, nullptr);
        const char* dname = SDL_GetDisplayName(i);
        char buf[200];
        snprintf(buf, sizeof buf, "Display %d: %s, %dx%d at %d,%d, %d Hz, %.0f dpi", i, dname ? dname : "?",
                 mode.w, mode.h, bounds.x, bounds.y, mode.refresh_rate, double(ddpi));
        lines.push_back(buf);
    }
    return lines;
}

}  // namespace

SDL_Renderer* create_renderer() {
    std::string list;
    const int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; ++i) {
        SDL_RendererInfo info;
        std::memset(&info, 0, sizeof info);
        if (SDL_GetRenderDriverInfo(i, &info) != 0 || !info.name) continue;
        if (!list.empty()) list += ", ";
        list += info.name;
    }
    logger::info("Renderers available: " + list);

    SDL_Renderer* ren =
        SDL_CreateRenderer(g_ctx.win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!ren) ren = SDL_CreateRenderer(g_ctx.win, -1, SDL_RENDERER_SOFTWARE);
    if (!ren) {
        logger::error(std::string("SDL_CreateRenderer: ") + SDL_GetError());
        return nullptr;
    }
    SDL_RendererInfo info;
    std::memset(&info, 0, sizeof info);
    SDL_GetRendererInfo(ren, &info);
    const char* drv = SDL_GetCurrentVideoDriver();
    logger::info(std::string("Video: ") + (drv ? drv : "?") + ", Renderer " + (info.name ? info.name : "?") +
                 ((info.flags & SDL_RENDERER_ACCELERATED) ? " (accelerated)" : " (software!)") +
                 ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? ", vsync" : ", no vsync"));
    decide_drawing(ren);
    if (!g_ctx.premul_native)
        logger::info("Renderer blends no premultiplied alpha; transparent textures go up with straight alpha");
    crash_handler::record_graphics(graphics_lines(info));
    return ren;
}

namespace {

// Video with X11 preferred where a display is named; the user's
// SDL_VIDEODRIVER is taken as it is. False (logged) when no display is
// reachable.
bool start_video() {
    const bool user_driver = getenv("SDL_VIDEODRIVER") != nullptr;
    const char* display = getenv("DISPLAY");
    if (user_driver) {
        SDL_Init(SDL_INIT_VIDEO);
    } else if (display && *display) {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            logger::warn(std::string("X11 not reachable (") + SDL_GetError() + "), trying the SDL default");
            unsetenv("SDL_VIDEODRIVER");
            SDL_Quit();
        }
    } else {
        SDL_Init(SDL_INIT_VIDEO);
    }
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_Init(SDL_INIT_VIDEO) != 0) {
        logger::error(std::string("SDL_Init: ") + SDL_GetError());
        return false;
    }
    // SDL's default choice ends with drivers that show nothing (offscreen,
    // dummy); a window there would run unseen, so only a user who asks for
    // them gets them.
    const char* drv = SDL_GetCurrentVideoDriver();
    if (!user_driver && drv && (strcmp(drv, "offscreen") == 0 || strcmp(drv, "dummy") == 0)) {
        logger::error(std::string("No display reachable (SDL offers only the ") + drv + " video driver)");
        SDL_Quit();
        return false;
    }
    return true;
}

void set_icon() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(s);
    gfx::set_context(cr);
    ui::paint_logo(64.0f);
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(s), 64, 64, 32,
                                                           cairo_image_surface_get_stride(s),
                                                           SDL_PIXELFORMAT_ARGB8888);
    if (icon) {
        SDL_SetWindowIcon(g_ctx.win, icon);
        SDL_FreeSurface(icon);
    }
    cairo_surface_destroy(s);
}

// After a render-device reset: everything that lived on the old renderer
// goes with it. False when no new renderer can be made.
bool rebuild_renderer() {
    logger::warn("Graphics device reset - recreating the renderer");
    clear_cache();
    release_layer(g_ctx.base);
    release_layer(g_ctx.over);
    SDL_DestroyRenderer(g_ctx.ren);
    g_ctx.ren = create_renderer();
    if (!g_ctx.ren) return false;
    g_ctx.k = 0;
    update_scale();
    return true;
}

void close_window() {
    g_async.wake_event.store(0);
    ui::persist();
    clear_cache();
    release_layer(g_ctx.base);
    release_layer(g_ctx.over);
    free_cursors();
    gfx::shutdown();
    if (g_ctx.ren) SDL_DestroyRenderer(g_ctx.ren);
    g_ctx.ren = nullptr;
    SDL_DestroyWindow(g_ctx.win);
    g_ctx.win = nullptr;
    SDL_Quit();
}

void frame_loop(uint64_t start) {
    uint64_t last = 0;
    int timeout = 1;
    bool animating = true;
    bool first_pending = true;
    bool hidden = false;
    bool settle = false;  // one more frame is owed after a size change
    PausableClock title_clock;
    // Idle, nothing is drawn until an event or the engine's state changes
    // something; the wait only paces those checks.
    auto idle_timeout = [] { return window_moving() ? 10 : 50; };

    for (;;) {
        SDL_Event ev;
        if (SDL_WaitEventTimeout(&ev, timeout)) {
            handle(ev);
            while (SDL_PollEvent(&ev)) handle(ev);
        }
        follow_move();
        if (g_pass_hook) g_pass_hook();
        if (g_async.quit.load()) g_ctx.running = false;
        if (g_async.raise.exchange(0)) {
            logger::info("Asked to come to the front");
            // Show as well: X11 SDL maps a window unmapped without a window
            // manager on restore but keeps calling it hidden, and the loop
            // would stay paused.
            SDL_RestoreWindow(g_ctx.win);
            SDL_ShowWindow(g_ctx.win);
            SDL_RaiseWindow(g_ctx.win);
        }
        if (!g_ctx.running) break;

        if (g_ctx.gpu_lost) {
            g_ctx.gpu_lost = false;
            if (!rebuild_renderer()) break;
        }

        const Uint32 flags = SDL_GetWindowFlags(g_ctx.win);
        const bool now_hidden = (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
        if (now_hidden != hidden) {
            logger::info(now_hidden ? "Window not visible - display paused" : "Window visible again");
            hidden = now_hidden;
            ui::on_visibility(!hidden);
        }
        if (hidden) {
            ui::on_frame();
            if (!g_ctx.running) break;
            timeout = idle_timeout();
            animating = false;
            continue;
        }

        const uint64_t interval = (flags & SDL_WINDOW_INPUT_FOCUS) ? 16 : 33;
        uint64_t now = ticks_ms();
        if (animating && now - last < interval) SDL_Delay(Uint32(last + interval - now));

        const bool before = animating;
        animating = ui::on_frame();
        now = ticks_ms();
        keep_size(now);
        update_scale();
        g_ctx.title_seconds = double(title_clock.read(now, animating)) / 1000.0;

        const FrameStep step = frame_step(ui::take_dirty() || !g_ctx.base.valid, settle, animating || before);
        bool presented = true;
        switch (step) {
        case FrameStep::repaint:
            // On a new size the frame goes out twice: Mesa's software GL
            // renews its back buffer at a present and drops what was drawn
            // before, and an idle view would keep showing that.
            settle = repaint_layers();
            compose();
            break;
        case FrameStep::present:
            settle = false;
            compose();
            break;
        case FrameStep::if_changed: presented = compose_if_changed(); break;
        case FrameStep::none: presented = false; break;
        }
        if (!g_ctx.running) break;
        // A frame skipped because it would look the same still counts for the
        // pacing: the next pass waits a whole interval like after a present.
        if (step != FrameStep::none) last = ticks_ms();
        if (presented && first_pending) {
            logger::info("First frame after " + std::to_string(last - start) + " ms");
            first_pending = false;
        }
        timeout = animating ? 1 : idle_timeout();
    }
}

}  // namespace

void wake() {
    const Uint32 type = g_async.wake_event.load();
    if (type == 0) return;
    SDL_Event ev{};
    ev.type = type;
    SDL_PushEvent(&ev);  // thread-safe; ends the loop's wait
}

void raise_window() {
    g_async.raise.exchange(1);
    wake();
}

void set_pass_hook(void (*hook)()) { g_pass_hook = hook; }

}  // namespace platform

sigset_t run_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    return set;
}

int run_gui(Settings* settings) {
    using namespace platform;
    g_ctx = Context{};
    g_ctx.settings = settings;
    g_async.quit.store(0);
    g_async.raise.store(0);
    const uint64_t start = ticks_ms();

    SDL_SetHint("SDL_NO_SIGNAL_HANDLERS", "1");
    install_signals();
    setenv("SDL_VIDEO_X11_WMCLASS", TESSALY_WM_CLASS, 0);
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");

    if (!start_video()) return 1;
    const Uint32 wake_type = SDL_RegisterEvents(1);
    if (wake_type != (Uint32)-1) g_async.wake_event.store(wake_type);
    const ui::ViewSize full = ui::view_size(false, false);
    g_ctx.win = SDL_CreateWindow(TESSALY_NAME, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, full.w,
                                 full.h, SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!g_ctx.win) {
        logger::error(std::string("SDL_CreateWindow: ") + SDL_GetError());
        SDL_Quit();
        return 1;
    }
    g_ctx.ren = create_renderer();
    if (!g_ctx.ren) {
        SDL_DestroyWindow(g_ctx.win);
        g_ctx.win = nullptr;
        SDL_Quit();
        return 1;
    }
    if (!gfx::init()) {
        logger::error("Cairo/Pango not available");
        SDL_DestroyRenderer(g_ctx.ren);
        g_ctx.ren = nullptr;
        SDL_DestroyWindow(g_ctx.win);
        g_ctx.win = nullptr;
        SDL_Quit();
        return 1;
    }
    create_cursors();
    ui::init(settings, false);
    set_icon();
    apply_mode(settings->compact, settings->compact_on_top);
    SDL_ShowWindow(g_ctx.win);
    apply_mode(settings->compact, settings->compact_on_top);

    if (g_ctx.running) frame_loop(start);
    close_window();
    return 0;
}
