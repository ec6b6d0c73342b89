// Events, window modes and hit testing: SDL's events to the interface, the
// cursors, the full and compact window modes, placement, the resize border
// of the borderless window, moving it by its body, and keeping the aspect
// ratio of the view.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "store/logger.h"
#include "store/settings.h"
#include "window/detail.h"
#include "window/window.h"

// Xlib's macros (None, Status, Bool, ...) come last, after every header of
// the program.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

namespace platform {

namespace {

// The few libX11 calls SDL does not wrap, opened at run time so that a
// build running on Wayland alone never loads the library. A missing library
// or symbol disables them all for the run.
struct X11 {
    Status (*get)(Display*, Window, XSizeHints*, long*) = nullptr;
    void (*set)(Display*, Window, XSizeHints*) = nullptr;
    int (*flush)(Display*) = nullptr;
    Bool (*query_pointer)(Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned int*) = nullptr;
};

const X11& x11() {
    static const X11 x = [] {
        X11 r;
        void* lib = dlopen("libX11.so.6", RTLD_LAZY);
        if (!lib) return r;
        r.get = reinterpret_cast<decltype(r.get)>(dlsym(lib, "XGetWMNormalHints"));
        r.set = reinterpret_cast<decltype(r.set)>(dlsym(lib, "XSetWMNormalHints"));
        r.flush = reinterpret_cast<decltype(r.flush)>(dlsym(lib, "XFlush"));
        r.query_pointer = reinterpret_cast<decltype(r.query_pointer)>(dlsym(lib, "XQueryPointer"));
        if (!r.get || !r.set || !r.flush || !r.query_pointer) r = X11{};
        return r;
    }();
    return x;
}

bool x11_window(Display** dpy, Window* win) {
    if (!g_ctx.win) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(g_ctx.win, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *dpy = info.info.x11.display;
    *win = info.info.x11.window;
    return true;
}

// The pointer on the screen (gx, gy) and in the window (wx, wy), and
// whether the left button is down. On X11 the server is asked: SDL's global
// state there is renewed only by XInput2 raw motion, which synthetic (and
// some real) devices do not send, and its window position goes stale when
// the window moves under a still pointer.
void query_pointer(int* gx, int* gy, int* wx, int* wy, bool* left) {
    Display* dpy = nullptr;
    Window win = 0;
    const X11& xl = x11();
    if (xl.query_pointer && x11_window(&dpy, &win)) {
        Window root = 0, child = 0;
        unsigned int mask = 0;
        if (xl.query_pointer(dpy, win, &root, &child, gx, gy, wx, wy, &mask)) {
            *left = (mask & Button1Mask) != 0;
            return;
        }
    }
    *left = (SDL_GetGlobalMouseState(gx, gy) & SDL_BUTTON_LMASK) != 0;
    SDL_GetMouseState(wx, wy);
}

bool compact_now() { return g_ctx.settings && g_ctx.settings->compact; }

void update_cursor(int x, int y) {
    const float s = g_ctx.view.scale;
    if (compact_now()) {
        int w = 0, h = 0;
        SDL_GetWindowSize(g_ctx.win, &w, &h);
        const int idx = border_cursor(border_at(x, y, w, h));
        if (idx >= 0 && g_ctx.resize_cursors[idx]) {
            if (idx != g_ctx.cursor_forced) SDL_SetCursor(g_ctx.resize_cursors[idx]);
            g_ctx.cursor_forced = idx;
            return;
        }
    }
    if (g_ctx.cursor_forced >= 0) {
        g_ctx.cursor_forced = -1;
        g_ctx.cursor_current = -1;
    }
    const int kind = ui::cursor_at(x / s, y / s);
    if (kind != g_ctx.cursor_current && kind >= 0 && kind < 4 && g_ctx.cursors[kind]) {
        SDL_SetCursor(g_ctx.cursors[kind]);
        g_ctx.cursor_current = kind;
    }
}

// The move is over: the interface and the cursor learn where the pointer
// now is in the window, and the next clicks are placed there too.
void end_move() {
    if (!g_ctx.move.active) return;
    g_ctx.move.active = false;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    bool left = false;
    query_pointer(&gx, &gy, &wx, &wy, &left);
    g_ctx.fix = {true, wx, wy};
    const float s = g_ctx.view.scale;
    ui::on_mouse_move(wx / s, wy / s);
    update_cursor(wx, wy);
}

// The event's pointer position in window coordinates.
void event_pointer(int ex, int ey, int* x, int* y) {
    *x = g_ctx.fix.valid ? g_ctx.fix.x : ex;
    *y = g_ctx.fix.valid ? g_ctx.fix.y : ey;
}

// The keys the interface knows. With Ctrl held only the two shortcuts count
// (Ctrl+Shift+S, Ctrl+Alt+Q ... are someone else's); Alt or the system key
// leave everything to the desktop.
void on_key_down(const SDL_Keysym& k) {
    const Uint16 mod = k.mod;
    g_ctx.text_key = k;  // judges the text this press types, which comes next
    if (mod & (KMOD_ALT | KMOD_GUI)) return;
    if (mod & KMOD_CTRL) {
        if (mod & KMOD_SHIFT) return;
        if (k.sym == SDLK_s) ui::on_key(ui::Key::Save);
        else if (k.sym == SDLK_q) ui::on_key(ui::Key::Quit);
        return;
    }
    const bool shift = (mod & KMOD_SHIFT) != 0;
    using ui::Key;
    switch (k.sym) {
    case SDLK_ESCAPE: ui::on_key(Key::Escape); break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: ui::on_key(Key::Enter); break;
    case SDLK_BACKSPACE: ui::on_key(Key::Backspace); break;
    case SDLK_TAB: ui::on_key(Key::Tab, shift); break;
    case SDLK_SPACE: ui::on_key(Key::Space); break;
    case SDLK_LEFT: ui::on_key(Key::Left); break;
    case SDLK_RIGHT: ui::on_key(Key::Right); break;
    case SDLK_UP: ui::on_key(Key::Up); break;
    case SDLK_DOWN: ui::on_key(Key::Down); break;
    case SDLK_PAGEUP: ui::on_key(Key::PageUp); break;
    case SDLK_PAGEDOWN: ui::on_key(Key::PageDown); break;
    case SDLK_HOME: ui::on_key(Key::Home); break;
    case SDLK_END: ui::on_key(Key::End); break;
    case SDLK_DELETE: ui::on_key(Key::Delete); break;
    default: break;
    }
}

void on_window_event(const SDL_WindowEvent& w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_LEAVE: ui::on_mouse_leave(); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (g_ctx.aspect_w > 0) g_ctx.aspect_due = ticks_ms() + 250;
        update_scale();
        g_ctx.base.valid = false;
        break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        update_scale();
        g_ctx.base.valid = false;
        break;
    default: break;
    }
}

}  // namespace

// ---- pure pieces ---------------------------------------------------------------

Border border_at(int x, int y, int w, int h) {
    if ((y <= 9 && x <= 17) || (x <= 9 && y <= 17)) return Border::top_left;
    if ((y <= 9 && x >= w - 18) || (x >= w - 10 && y <= 17)) return Border::top_right;
    if ((y >= h - 10 && x <= 17) || (x <= 9 && y >= h - 18)) return Border::bottom_left;
    if ((y >= h - 10 && x >= w - 18) || (x >= w - 10 && y >= h - 18)) return Border::bottom_right;
    if (y <= 9) return Border::top;
    if (y >= h - 10) return Border::bottom;
    if (x <= 9) return Border::left;
    if (x >= w - 10) return Border::right;
    return Border::none;
}

SDL_HitTestResult hit_test_at(bool compact, int x, int y, int w, int h, int cursor_kind, bool self_move) {
    if (!compact) return SDL_HITTEST_NORMAL;
    switch (border_at(x, y, w, h)) {
    case Border::top_left: return SDL_HITTEST_RESIZE_TOPLEFT;
    case Border::top_right: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case Border::bottom_left: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case Border::bottom_right: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case Border::top: return SDL_HITTEST_RESIZE_TOP;
    case Border::bottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case Border::left: return SDL_HITTEST_RESIZE_LEFT;
    case Border::right: return SDL_HITTEST_RESIZE_RIGHT;
    case Border::none: break;
    }
    return (cursor_kind == 2 && !self_move) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

int border_cursor(Border b) {
    switch (b) {
    case Border::top_left:
    case Border::bottom_right: return 0;
    case Border::top_right:
    case Border::bottom_left: return 1;
    case Border::left:
    case Border::right: return 2;
    case Border::top:
    case Border::bottom: return 3;
    case Border::none: break;
    }
    return -1;
}

bool typed_text(Uint16 mod, SDL_Keycode sym, const char* text) {
    if (mod & (KMOD_CTRL | KMOD_GUI | KMOD_LALT)) return false;
    if (!(mod & KMOD_RALT)) return true;
    // The right Alt: AltGr on most layouts, whose characters are typing;
    // a plain Alt where it typed the key's own letter.
    const bool own = text[0] && !text[1] && sym >= 0 && sym < 128 &&
                     std::tolower(static_cast<unsigned char>(text[0])) == std::tolower(int(sym));
    return !own;
}

bool starts_move(bool compact, int clicks, int cursor_kind) {
    return compact && clicks < 2 && cursor_kind == 2;
}

Size mode_size(bool compact, bool collapsed, int rw, int rh, const SDL_Rect* usable) {
    const ui::ViewSize v = ui::view_size(compact, collapsed);
    const Size ref{v.w, v.h};
    Size want = (rw >= v.min_w && rh >= v.min_h) ? Size{rw, rh} : ref;
    if (usable && usable->w > 0) {
        want.w = std::min(want.w, usable->w - 20);
        want.h = std::min(want.h, usable->h - 60);
    }
    const double s = std::min(double(want.h) / ref.h, double(want.w) / ref.w);
    return {int(std::lround(ref.w * s)), int(std::lround(ref.h * s))};
}

SDL_Point default_position(const SDL_Rect& u, int w, int h) {
    if (w >= 600) return {u.x + (u.w - w) / 2, u.y + (u.h - h) / 2};
    return {u.x + u.w - w - 24, u.y + u.h - h - 24};
}

SDL_Point placement(int x, int y, int w, int h, const std::vector<SDL_Rect>& usable_all,
                    const SDL_Rect& usable0) {
    if (x != -1 && y != -1) {
        // The middle of the title bar must be on a screen, or the user could
        // not grab the window.
        const int px = x + w / 2, py = y + 10;
        for (const SDL_Rect& r : usable_all)
            if (px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h) return {x, y};
    }
    return default_position(usable0, w, h);
}

Size aspect_fit(Size now, Size last, Size ref, Size min, const SDL_Rect* bounds) {
    if (ref.w <= 0 || ref.h <= 0) return now;
    int w = now.w, h = now.h;
    const double dw = std::abs(w - last.w) / double(ref.w);
    const double dh = std::abs(h - last.h) / double(ref.h);
    if (dw >= dh) h = int(std::lround(w * double(ref.h) / ref.w));
    else w = int(std::lround(h * double(ref.w) / ref.h));
    if (w < min.w || h < min.h) {
        const double s = std::max(double(min.h) / ref.h, double(min.w) / ref.w);
        w = int(std::lround(ref.w * s));
        h = int(std::lround(ref.h * s));
    }
    if (bounds && bounds->w > 0 && (bounds->w < w || h > bounds->h)) {
        const double s = std::min(double(bounds->h) / ref.h, double(bounds->w) / ref.w);
        w = int(std::floor(ref.w * s));
        h = int(std::floor(ref.h * s));
    }
    return {w, h};
}

// ---- events ----------------------------------------------------------------------

void handle(const SDL_Event& e) {
    const float s = g_ctx.view.scale;
    switch (e.type) {
    case SDL_QUIT: g_ctx.running = false; break;
    case SDL_WINDOWEVENT: on_window_event(e.window); break;
    case SDL_KEYDOWN: on_key_down(e.key.keysym); break;
    case SDL_TEXTINPUT:
        // Text an input method composes comes without a key of its own.
        if (typed_text(g_ctx.text_key.mod, g_ctx.text_key.sym, e.text.text)) ui::on_text(e.text.text);
        g_ctx.text_key = SDL_Keysym{};
        break;
    case SDL_MOUSEMOTION:
        g_ctx.fix.valid = false;
        follow_move();
        ui::on_mouse_move(e.motion.x / s, e.motion.y / s);
        update_cursor(e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN: {
        if (e.button.button != SDL_BUTTON_LEFT) break;
        int px = 0, py = 0;
        event_pointer(e.button.x, e.button.y, &px, &py);
        const float x = px / s, y = py / s;
        if (e.button.clicks >= 2) {
            g_ctx.move.active = false;
            ui::on_double_click(x, y);
            break;
        }
        if (starts_move(compact_now() && g_ctx.self_move, e.button.clicks, ui::cursor_at(x, y))) {
            bool left = true;
            int wx = 0, wy = 0;
            g_ctx.move.active = true;
            query_pointer(&g_ctx.move.mouse_x, &g_ctx.move.mouse_y, &wx, &wy, &left);
            SDL_GetWindowPosition(g_ctx.win, &g_ctx.move.win_x, &g_ctx.move.win_y);
            g_ctx.move.set_x = g_ctx.move.win_x;
            g_ctx.move.set_y = g_ctx.move.win_y;
        }
        ui::on_mouse_down(x, y);
        break;
    }
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT) break;
        ui::on_mouse_up();
        end_move();
        break;
    case SDL_MOUSEWHEEL: {
        if (e.wheel.y == 0) break;
        int mx = 0, my = 0, px = 0, py = 0;
        SDL_GetMouseState(&mx, &my);
        event_pointer(mx, my, &px, &py);
        ui::on_wheel(px / s, py / s, e.wheel.y > 0 ? -1 : 1);
        break;
    }
    case SDL_RENDER_TARGETS_RESET: g_ctx.base.valid = false; break;
    case SDL_RENDER_DEVICE_RESET: g_ctx.gpu_lost = true; break;
    case SDL_DROPFILE:
        // SDL hands over the text; it is ours to free.
        if (e.drop.file) {
            const std::string path = e.drop.file;
            SDL_free(e.drop.file);
            ui::on_drop_file(path);
        }
        break;
    case SDL_DROPTEXT: SDL_free(e.drop.file); break;
    default: break;
    }
}

bool window_moving() { return g_ctx.move.active; }

void follow_move() {
    if (!g_ctx.move.active) return;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    bool left = true;
    query_pointer(&gx, &gy, &wx, &wy, &left);
    if (!left) {
        end_move();  // released, maybe where no release reaches us
        return;
    }
    const int x = g_ctx.move.win_x + gx - g_ctx.move.mouse_x, y = g_ctx.move.win_y + gy - g_ctx.move.mouse_y;
    if (x == g_ctx.move.set_x && y == g_ctx.move.set_y) return;
    SDL_SetWindowPosition(g_ctx.win, x, y);
    g_ctx.move.set_x = x;
    g_ctx.move.set_y = y;
}

void create_cursors() {
    const SDL_SystemCursor kinds[4] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_HAND,
                                       SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_HAND};
    const SDL_SystemCursor borders[4] = {SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW,
                                         SDL_SYSTEM_CURSOR_SIZEWE, SDL_SYSTEM_CURSOR_SIZENS};
    for (int i = 0; i < 4; ++i) g_ctx.cursors[i] = SDL_CreateSystemCursor(kinds[i]);
    for (int i = 0; i < 4; ++i) g_ctx.resize_cursors[i] = SDL_CreateSystemCursor(borders[i]);
    g_ctx.cursor_current = -1;
    g_ctx.cursor_forced = -1;
    // Files dropped on the window (correction files, ui::on_drop_file). On by
    // default in SDL 2, but an embedding hint may have turned it off.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
}

void free_cursors() {
    for (SDL_Cursor*& c : g_ctx.cursors) {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
    for (SDL_Cursor*& c : g_ctx.resize_cursors) {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
    g_ctx.cursor_current = -1;
    g_ctx.cursor_forced = -1;
}

// ---- window modes ----------------------------------------------------------------

SDL_HitTestResult on_hit_test(SDL_Window* win, const SDL_Point* pt, void*) {
    if (!compact_now()) return SDL_HITTEST_NORMAL;
    int w = 0, h = 0;
    SDL_GetWindowSize(win, &w, &h);
    const float s = g_ctx.view.scale;
    const int kind = (!g_ctx.self_move && border_at(pt->x, pt->y, w, h) == Border::none)
                         ? ui::cursor_at(pt->x / s, pt->y / s)
                         : 0;
    return hit_test_at(true, pt->x, pt->y, w, h, kind, g_ctx.self_move);
}

void place(int x, int y, int w, int h) {
    std::vector<SDL_Rect> all;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(i, &r) == 0) all.push_back(r);
    }
    SDL_Rect u0{0, 0, 1920, 1080};
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) == 0) u0 = r;
    const SDL_Point p = placement(x, y, w, h, all, u0);
    // (x, y) is the frame's corner, as window_pos() reports it. SDL takes the
    // client's and moves the frame by the borders it knows: adding the same
    // borders hands the window manager exactly (x, y), known borders or not.
    int top = 0, left = 0;
    SDL_GetWindowBordersSize(g_ctx.win, &top, &left, nullptr, nullptr);
    SDL_SetWindowPosition(g_ctx.win, p.x + left, p.y + top);
}

void apply_mode(bool compact, bool on_top) {
    if (!g_ctx.win || !g_ctx.settings) return;
    const Settings& st = *g_ctx.settings;
    const bool collapsed = st.collapsed;
    SDL_Rect usable;
    const bool have = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0;
    const Size sz = mode_size(compact, collapsed, compact ? st.mini_w : st.win_w,
                              compact ? st.mini_h : st.win_h, have ? &usable : nullptr);
    const ui::ViewSize view = ui::view_size(compact, collapsed);
    const char* drv = SDL_GetCurrentVideoDriver();
    g_ctx.self_move = drv && std::strcmp(drv, "x11") == 0;
    g_ctx.move.active = false;
    g_ctx.fix.valid = false;
    if (compact) {
        SDL_SetWindowBordered(g_ctx.win, SDL_FALSE);
        if (SDL_SetWindowHitTest(g_ctx.win, on_hit_test, nullptr) != 0)
            logger::warn(std::string("Moving without a frame not available: ") + SDL_GetError());
    } else {
        SDL_SetWindowBordered(g_ctx.win, SDL_TRUE);
        SDL_SetWindowHitTest(g_ctx.win, nullptr, nullptr);
    }
    SDL_SetWindowResizable(g_ctx.win, SDL_TRUE);
    SDL_SetWindowMinimumSize(g_ctx.win, view.min_w, view.min_h);
    SDL_SetWindowSize(g_ctx.win, sz.w, sz.h);
    set_always_on_top(compact && on_top);
    if (compact) place(st.mini_x, st.mini_y, sz.w, sz.h);
    else place(st.win_x, st.win_y, sz.w, sz.h);
    update_scale();
}

// ---- size keeping ----------------------------------------------------------------

void x11_aspect_hint(int w, int h) {
    Display* dpy = nullptr;
    Window win = 0;
    const X11& x = x11();
    if (!x.get || !x11_window(&dpy, &win)) return;
    XSizeHints hints;
    std::memset(&hints, 0, sizeof hints);
    long supplied = 0;
    if (x.get(dpy, win, &hints, &supplied)) {
        hints.flags |= PAspect;
    } else {
        std::memset(&hints, 0, sizeof hints);
        hints.flags = PAspect;
    }
    hints.min_aspect.x = hints.max_aspect.x = w;
    hints.min_aspect.y = hints.max_aspect.y = h;
    x.set(dpy, win, &hints);
    x.flush(dpy);
}

void keep_size(uint64_t now) {
    int rw = 0, rh = 0;
    ui::reference_size(&rw, &rh);
    if (rw != g_ctx.aspect_w || rh != g_ctx.aspect_h) {
        g_ctx.aspect_w = rw;
        g_ctx.aspect_h = rh;
        SDL_GetWindowSize(g_ctx.win, &g_ctx.size_w, &g_ctx.size_h);
        x11_aspect_hint(rw, rh);
    }
    if (g_ctx.aspect_due == 0 || now < g_ctx.aspect_due) return;
    g_ctx.aspect_due = 0;
    int w = 0, h = 0;
    SDL_GetWindowSize(g_ctx.win, &w, &h);
    const Uint32 flags = SDL_GetWindowFlags(g_ctx.win);
    if ((flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MAXIMIZED)) || w <= 0 ||
        h <= 0 || g_ctx.aspect_w <= 0) {
        g_ctx.size_w = w;
        g_ctx.size_h = h;
        return;
    }
    int mw = 0, mh = 0;
    SDL_GetWindowMinimumSize(g_ctx.win, &mw, &mh);
    SDL_Rect b;
    const int di = SDL_GetWindowDisplayIndex(g_ctx.win);
    const bool have = di >= 0 && SDL_GetDisplayUsableBounds(di, &b) == 0 && b.w > 0;
    const Size r = aspect_fit({w, h}, {g_ctx.size_w, g_ctx.size_h}, {g_ctx.aspect_w, g_ctx.aspect_h},
                              {mw, mh}, have ? &b : nullptr);
    g_ctx.size_w = r.w;
    g_ctx.size_h = r.h;
    if (std::abs(r.w - w) > 1 || std::abs(r.h - h) > 1) {
        SDL_SetWindowSize(g_ctx.win, r.w, r.h);
        update_scale();
        g_ctx.base.valid = false;
    }
}

}  // namespace platform
